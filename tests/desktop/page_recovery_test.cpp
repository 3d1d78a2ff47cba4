// What the window does when its page's web process ends: load it again now or when shown, and
// give up on a page that keeps being lost.

#include "desktop/page_recovery.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using desktop::PageLoss;
using desktop::PageRecovery;
using Step = PageRecovery::Step;
using std::chrono::seconds;

// A hidden loss counts toward the limit as well. A loss exactly 60 s after an earlier one no
// longer counts that earlier one, so at 60 s the losses at 0, 30 and 60 still reload, and at 61
// the losses at 30, 60 and 61 give up.
TEST(PageRecovery, ReloadsALostPageUntilItIsLostThreeTimesWithinAMinute) {
  struct Loss {
    int at;  // seconds
    bool shown;
    Step expected;
  };
  struct Row {
    const char* what;
    std::vector<Loss> losses;
  } rows[] = {
      {"one loss while shown", {{0, true, Step::ReloadNow}}},
      {"one loss while hidden", {{0, false, Step::ReloadWhenShown}}},
      {"the third within a minute",
       {{0, true, Step::ReloadNow}, {20, false, Step::ReloadWhenShown}, {59, true, Step::GiveUp}}},
      {"losses a minute apart",
       {{0, true, Step::ReloadNow},
        {40, true, Step::ReloadNow},
        {100, true, Step::ReloadNow},
        {160, true, Step::ReloadNow}}},
      {"the oldest leaves the minute",
       {{0, true, Step::ReloadNow},
        {30, true, Step::ReloadNow},
        {60, true, Step::ReloadNow},
        {61, true, Step::GiveUp}}},
  };
  for (const auto& row : rows) {
    // Each row gets a fresh recovery, so the losses of one row never count against another.
    PageRecovery recovery;
    const auto start = PageRecovery::Clock::time_point{} + seconds(1000);
    for (const auto& loss : row.losses) {
      EXPECT_EQ(recovery.on_loss(loss.shown, start + seconds(loss.at)), loss.expected)
          << row.what << ", the loss at " << loss.at << " s";
    }
  }
}

// The text joins the cause of the loss to what happens next; only the give-up step states the
// count and tells the user to restart.
TEST(PageRecovery, SaysWhyThePageWasLostAndWhatHappensNext) {
  struct Row {
    PageLoss loss;
    Step step;
    std::string expected;
  } rows[] = {
      {PageLoss::Crashed, Step::ReloadNow,
       "Quorrel's window lost its page: the web process crashed. Loading the page again."},
      {PageLoss::ExceededMemoryLimit, Step::ReloadWhenShown,
       "Quorrel's window lost its page: the web process exceeded its memory limit. The page loads again when the "
       "window is shown."},
      {PageLoss::Crashed, Step::GiveUp,
       "Quorrel's window lost its page: the web process crashed. It was lost 3 times within a minute, so it is "
       "not loaded again. Quit Quorrel and start it again."},
  };
  for (const auto& row : rows) EXPECT_EQ(desktop::page_loss_message(row.loss, row.step), row.expected);
}

}  // namespace
