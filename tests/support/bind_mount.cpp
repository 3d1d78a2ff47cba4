#include "support/bind_mount.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace support {

BindMount::BindMount(const std::string& source, std::string target) : target_(std::move(target)) {
  if (::mount(source.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) == 0) {
    active_ = true;
  } else {
    why_ = std::string("cannot bind-mount ") + source + " (needs the privilege to mount): " + std::strerror(errno);
  }
}

BindMount::~BindMount() {
  // Detached, so that a test that still holds a descriptor in it cannot keep it mounted.
  if (active_) ::umount2(target_.c_str(), MNT_DETACH);
}

VolumeMount::VolumeMount(const char* type, std::string target, const char* options) : target_(std::move(target)) {
  if (::mount(type, target_.c_str(), type, 0, options) == 0) {
    active_ = true;
  } else {
    why_ = std::string("cannot mount a ") + type + " (needs the privilege to mount): " + std::strerror(errno);
  }
}

VolumeMount::~VolumeMount() {
  if (active_) ::umount2(target_.c_str(), MNT_DETACH);
}

}  // namespace support
