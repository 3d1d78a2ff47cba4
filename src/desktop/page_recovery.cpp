/*
 * Decides what follows each loss of the page and words the message about it. on_loss keeps the
 * times of recent losses and counts those within kWithin; page_loss_message joins the reason taken
 * from the name table with the wording of the chosen step.
 */
#include "desktop/page_recovery.hpp"

#include "fmt/format.h"
#include "model/assert.hpp"
#include "model/names.hpp"
#include "platform/main_thread.hpp"

namespace desktop {

// Why the page went, as the message words it.
constexpr auto name_table(PageLoss) {
  using enum PageLoss;
  return model::make_names<PageLoss>("PageLoss", {{Crashed, "the web process crashed"},
                                                  {ExceededMemoryLimit, "the web process exceeded its memory limit"}});
}

// Losses a minute old or older are dropped before counting, and the new one is always recorded.
// With losses at 0 s and 30 s, a third at 50 s makes three and gives up; one at 70 s instead drops
// the first, leaves two and reloads.
PageRecovery::Step PageRecovery::on_loss(bool shown, Clock::time_point now) {
  QUORREL_ASSERT(platform::on_main_thread());
  while (!losses_.empty() && now - losses_.front() >= kWithin) losses_.pop_front();
  losses_.push_back(now);
  if (losses_.size() >= static_cast<size_t>(kMostLosses)) return Step::GiveUp;
  return shown ? Step::ReloadNow : Step::ReloadWhenShown;
}

std::string page_loss_message(PageLoss loss, PageRecovery::Step step) {
  const std::string_view why = model::to_string(loss);
  std::string then;
  switch (step) {
    case PageRecovery::Step::ReloadNow:
      then = "Loading the page again.";
      break;
    case PageRecovery::Step::ReloadWhenShown:
      then = "The page loads again when the window is shown.";
      break;
    case PageRecovery::Step::GiveUp:
      then = fmt::format(
          "It was lost {} times within a minute, so it is not loaded again. Quit Quorrel and start it again.",
          PageRecovery::kMostLosses);
      break;
  }
  return fmt::format("Quorrel's window lost its page: {}. {}", why, then);
}

}  // namespace desktop
