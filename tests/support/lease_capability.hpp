#pragma once
// The calling thread without the capability to lease others' files, as any user's program is,
// for as long as this lives. Only a thread that has it (root's) can drop it.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace support {

class WithoutLeaseCapability {
 public:
  WithoutLeaseCapability() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[CAP_LEASE / 32].effective &= ~(1u << (CAP_LEASE % 32));
    dropped_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutLeaseCapability() {
    if (dropped_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  WithoutLeaseCapability(const WithoutLeaseCapability&) = delete;
  WithoutLeaseCapability& operator=(const WithoutLeaseCapability&) = delete;
  bool dropped() const { return dropped_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

}  // namespace support
