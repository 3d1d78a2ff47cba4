#pragma once
// What the main window does when the web process that shows its page ends under it (it crashed,
// or WebKit ended it for its memory). WebKit then leaves the view empty, so the page is loaded
// again, at once while the window is shown or when it is next shown: the user is never left with
// a window that has no page. A page that keeps being lost is not loaded again for ever: the third
// loss within a minute gives up. GTK-free; the window calls it on the main thread only.

#include <chrono>
#include <deque>
#include <string>

namespace desktop {

// Why the page's web process ended, as WebKit reports it.
enum class PageLoss { Crashed, ExceededMemoryLimit };

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Step { ReloadNow, ReloadWhenShown, GiveUp };

  static constexpr int kMostLosses = 3;
  static constexpr std::chrono::seconds kWithin{60};

  // One loss of the page at `now`, while the window is `shown` or hidden: what to do about it.
  Step on_loss(bool shown, Clock::time_point now);

 private:
  std::deque<Clock::time_point> losses_;  // the recent ones, oldest first
};

// The line printed on standard error for a loss and the step taken; with GiveUp also the text
// of the error dialog.
std::string page_loss_message(PageLoss loss, PageRecovery::Step step);

}  // namespace desktop
