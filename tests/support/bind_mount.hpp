#pragma once
// Mounts for the life of an object. A bind mount of one directory at another, so that one
// directory is reachable under two unrelated paths, or a fresh volume for the tests that cross
// one. Both need the privilege to mount; tests skip without it. Declare one after the temporary
// directory it lives in, so it is unmounted before that is removed.

#include <string>

namespace support {

// What every mount below shares: where it is, whether the system took it, and why not.
class MountedAt {
 public:
  ~MountedAt();
  MountedAt(const MountedAt&) = delete;
  MountedAt& operator=(const MountedAt&) = delete;

  // False when the system refused the mount; `why` then says why.
  bool active() const { return active_; }
  const std::string& why() const { return why_; }

 protected:
  explicit MountedAt(std::string target) : target_(std::move(target)) {}
  const std::string& target() const { return target_; }
  // Records a mount call's result: 0, or -1 with `error` its errno and `refusal` what was refused.
  void took(int result, int error, const std::string& refusal);

 private:
  std::string target_;
  bool active_ = false;
  std::string why_;
};

class BindMount : public MountedAt {
 public:
  BindMount(const std::string& source, std::string target);
};

// A fresh file system of `type` (tmpfs, ramfs) mounted at `target`, which must exist.
class VolumeMount : public MountedAt {
 public:
  VolumeMount(const char* type, std::string target, const char* options = nullptr);
};

}  // namespace support
