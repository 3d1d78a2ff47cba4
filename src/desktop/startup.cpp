/*
 * Reads and switches login startup through the platform's login item. apply_startup uses startup()
 * as its gate, so an isolated profile or an unreadable registration refuses before anything
 * changes.
 */
#include "desktop/startup.hpp"

namespace desktop {

StartupStatus startup(const platform::LoginItem& login, bool isolated) {
  if (isolated) return StartupStatus{.enabled = false, .available = false, .message = std::string(kStartupIsolated)};
  auto registered = login.query();
  if (!registered) {
    return StartupStatus{
        .enabled = false, .available = false, .message = std::string(kStartupUnreadable) + registered.error().chain()};
  }
  return StartupStatus{.enabled = *registered, .available = true, .message = std::nullopt};
}

model::Status apply_startup(const platform::LoginItem& login, bool isolated, bool enabled) {
  StartupStatus status = startup(login, isolated);
  if (!status.available) return model::fail(status.message.value_or(std::string(kStartupUnreadable)));
  // The request runs even when the state already matches, and its error is returned unchanged; a
  // read-back that still differs, say false after enabling, gives kStartupNotPersisted.
  if (auto changed = enabled ? login.enable() : login.disable(); !changed) return changed;
  auto registered = login.query();
  if (!registered) return std::unexpected(registered.error());
  if (*registered != enabled) return model::fail(std::string(kStartupNotPersisted));
  return {};
}

}  // namespace desktop
