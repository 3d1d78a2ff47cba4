#pragma once
// Login startup: what the snapshot reports about it, and switching it for `set_startup`.
//
// Both work on the platform's login item only and take no engine lock. startup() never fails;
// apply_startup() confirms its own request by reading the registration back. Any thread but
// the main one, since both touch the file system.

#include <optional>
#include <string>
#include <string_view>

#include "model/error.hpp"
#include "platform/login_item.hpp"

namespace desktop {

inline constexpr std::string_view kStartupIsolated =
    "Login startup is available in the packaged app's normal profile, not in development or isolated profiles.";
inline constexpr std::string_view kStartupUnreadable = "Cannot read the OS login registration: ";
inline constexpr std::string_view kStartupNotPersisted = "OS login registration did not persist.";

struct StartupStatus {
  bool enabled = false;                // the login item is registered
  bool available = false;              // not isolated, and the registration could be read
  std::optional<std::string> message;  // why it is not available; absent whenever available

  bool operator==(const StartupStatus&) const = default;
};

// The login-startup state: the isolated state without consulting the registration; else the
// registration's answer, or, when it cannot be read, an unavailable state whose message is
// kStartupUnreadable followed by the whole error chain.
StartupStatus startup(const platform::LoginItem& login, bool isolated);

// Switches login startup to `enabled` (registering or removing again even when it already is
// so), then reads it back. Fails with the unavailable state's message (changing nothing), with
// the login item's error, or with kStartupNotPersisted when the read-back differs.
model::Status apply_startup(const platform::LoginItem& login, bool isolated, bool enabled);

}  // namespace desktop
