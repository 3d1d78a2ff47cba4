#pragma once
// Mounts for the life of an object. A bind mount of one directory at another, so that one directory is
// reachable under two unrelated paths. Needs the privilege to mount; tests skip without it.
// Declare it after the temporary directory it lives in, so it is unmounted before that is removed.

#include <string>

namespace support {

class BindMount {
 public:
  BindMount(const std::string& source, std::string target);
  ~BindMount();
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  // False when the system refused the mount; `why` then says why.
  bool active() const { return active_; }
  const std::string& why() const { return why_; }

 private:
  std::string target_;
  bool active_ = false;
  std::string why_;
};

// A fresh file system of `type` (tmpfs, ramfs) mounted at `target`, which must exist, for the life
// of the object: another volume for the tests that cross one. Needs the privilege to mount.
class VolumeMount {
 public:
  VolumeMount(const char* type, std::string target, const char* options = nullptr);
  ~VolumeMount();
  VolumeMount(const VolumeMount&) = delete;
  VolumeMount& operator=(const VolumeMount&) = delete;

  // False when the system refused the mount; `why` then says why.
  bool active() const { return active_; }
  const std::string& why() const { return why_; }

 private:
  std::string target_;
  bool active_ = false;
  std::string why_;
};

}  // namespace support
