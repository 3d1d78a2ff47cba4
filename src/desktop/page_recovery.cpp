#include "desktop/page_recovery.hpp"

#include "fmt/format.h"
#include "model/assert.hpp"
#include "platform/main_thread.hpp"

namespace desktop {

PageRecovery::Step PageRecovery::on_loss(bool shown, Clock::time_point now) {
  QUORREL_ASSERT(platform::on_main_thread());
  while (!losses_.empty() && now - losses_.front() >= kWithin) losses_.pop_front();
  losses_.push_back(now);
  if (losses_.size() >= static_cast<size_t>(kMostLosses)) return Step::GiveUp;
  return shown ? Step::ReloadNow : Step::ReloadWhenShown;
}

std::string page_loss_message(PageLoss loss, PageRecovery::Step step) {
  const char* why = loss == PageLoss::Crashed ? "the web process crashed" : "the web process exceeded its memory limit";
  std::string then = step == PageRecovery::Step::ReloadNow ? "Loading the page again."
                     : step == PageRecovery::Step::ReloadWhenShown
                         ? "The page loads again when the window is shown."
                         : fmt::format(
                               "It was lost {} times within a minute, so it is not loaded again. Quit "
                               "Quorrel and start it again.",
                               PageRecovery::kMostLosses);
  return fmt::format("Quorrel's window lost its page: {}. {}", why, then);
}

}  // namespace desktop
