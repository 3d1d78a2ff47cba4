#pragma once
// The menu-bar icon: a status-notifier item (Ayatana AppIndicator) with Quorrel's glyph, the
// tooltip as its title, and a menu whose items activate the application's actions.
//
// What the indicator cannot do: a status-notifier panel opens the menu on any click of the icon
// (the item offers no primary "activate"), so there is no separate left-click action. Without a
// panel on the session bus the library falls back to an XEmbed tray icon, which shows only where
// such a tray exists.

#include <gtk/gtk.h>

#include <memory>
#include <string_view>

#include "desktop/gobject.hpp"
#include "model/error.hpp"

namespace desktop {

// The indicator's identifier, its title (the tooltip panels show) and the menu's texts.
inline constexpr char kTrayId[] = "quorrel";
inline constexpr char kTrayTitle[] = "Quorrel - local file automation";
inline constexpr char kTrayOpenText[] = "Open Quorrel";
inline constexpr char kTrayPauseText[] = "Pause / resume watching";
inline constexpr char kTrayQuitText[] = "Quit Quorrel (stops rules)";
// The title once the engine's state is known: the plain title and the state, so that a panel's
// tooltip (and a screen reader) says whether files are being filed.
inline constexpr char kTrayTitleWatching[] = "Quorrel - local file automation (watching)";
inline constexpr char kTrayTitlePaused[] = "Quorrel - local file automation (paused)";

// Dispatches a menu item's identifier to the application action it stands for: "open" to
// "app.open", "pause" to "app.toggle-pause", "quit" to "app.quit"; any other identifier, or an
// action the application does not define, does nothing. Main thread; returns at once (the pause
// toggle runs on the commands' pool, inside the action).
void on_tray_menu_event(GtkApplication* app, std::string_view id);

class Tray {
 public:
  // Writes the glyph to the private icon folder under the user's runtime folder
  // ($XDG_RUNTIME_DIR), then builds the menu ("Open Quorrel", "Pause / resume watching" as a check
  // item, a separator, "Quit Quorrel (stops rules)") and the indicator, and shows it. Main thread, once,
  // in the set-up step. Fails when the icon cannot be drawn or written, or the indicator cannot
  // be built; nothing is shown then. The tray holds a reference to `app` and lives until the
  // process ends (the caller keeps it); destroying it removes the icon from the panel.
  static model::Result<std::unique_ptr<Tray>> create(GtkApplication* app);

  ~Tray();

  // Shows whether watching is paused: the pause item's check mark and the title. Setting the mark
  // activates nothing. Main thread.
  void show_paused(bool paused);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  Tray() = default;

  GRef<GtkApplication> app_;         // a reference of our own
  GRef<GtkWidget> menu_;             // the sunk reference; its items live and die with it
  GRef<GObject> indicator_;          // the AppIndicator
  GtkWidget* pause_item_ = nullptr;  // a check item of menu_, not owned
};

}  // namespace desktop
