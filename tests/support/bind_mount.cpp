/*
 * Makes the mounts with the Linux mount call and undoes them on destruction. Each constructor
 * makes one mount call, saves errno at once and passes both to took, which either marks the mount
 * active or keeps a readable refusal for why(). A mount is undone only when it was marked active.
 */
#include "support/bind_mount.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace support {

MountedAt::~MountedAt() {
  // Detached, so that a test that still holds a descriptor in it cannot keep it mounted.
  if (active_) ::umount2(target_.c_str(), MNT_DETACH);
}

void MountedAt::took(int result, int error, const std::string& refusal) {
  if (result == 0) {
    active_ = true;
  } else {
    why_ = refusal + " (needs the privilege to mount): " + std::strerror(error);
  }
}

BindMount::BindMount(const std::string& source, std::string target) : MountedAt(std::move(target)) {
  const int result = ::mount(source.c_str(), this->target().c_str(), nullptr, MS_BIND, nullptr);
  // errno is saved before the refusal text is built, since building strings may change it.
  const int error = errno;
  took(result, error, "cannot bind-mount " + source);
}

VolumeMount::VolumeMount(const char* type, std::string target, const char* options) : MountedAt(std::move(target)) {
  // The type name is passed as the source as well as the file system type.
  const int result = ::mount(type, this->target().c_str(), type, 0, options);
  const int error = errno;
  took(result, error, std::string("cannot mount a ") + type);
}

}  // namespace support
