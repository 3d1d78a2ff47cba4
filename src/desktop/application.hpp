#pragma once
// The program: the GtkApplication "com.brisvane.quorrel", its set-up step, the handlers of the
// application's events and the application actions that menus, the tray and tests activate
// ("app.open", "app.toggle-pause", "app.quit").
//
// D-Bus uniqueness is the single-instance guard: a second launch hands its arguments and working
// directory to the running instance (on_second_instance there) and ends with status 0 before it
// creates a window, a tray icon or an engine. Without a session bus the process starts normally.
// Every start-up failure prints one report on standard error and ends with status 101, leaving
// the profile as it was.

#include <gtk/gtk.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/error.hpp"

namespace desktop {

// Exit status of every start-up failure.
inline constexpr int kStartupFailure = 101;

// Builds the application and runs its main loop; returns the process's exit status (0 after
// "quit", a signal or the session's end; 101 after a start-up failure; 0 in a second launch).
int run(int argc, char** argv);

// True when one of the arguments, the program path included, equals "--background" byte for byte.
bool has_background_flag(std::span<const std::string> args);

// Where the profile lives: QUORREL_PROFILE_DIR byte for byte when it is set at all (isolated),
// else the user data directory ($XDG_DATA_HOME, by default ~/.local/share) joined with the
// identifier. Fails with "The profile directory must be absolute." for an empty or relative path.
struct ProfileChoice {
  std::string path;
  bool isolated = false;
};
model::Result<ProfileChoice> choose_profile(const std::optional<std::string>& profile_variable,
                                            const std::string& user_data_dir, const std::string& identifier);

// Brings the main window forward (show, leave the minimised state, take the focus); does nothing
// when there is no main window. Any thread: the work is posted to the main loop.
void show_window(GtkApplication* app);

// A second launch's hand-over: shows the window unless one of its arguments is "--background".
// The working directory is not used. Main thread.
void on_second_instance(GtkApplication* app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace desktop
