#pragma once
// Starting Quorrel at login through an XDG autostart entry.
//
// The entry is `com.brisvane.quorrel.desktop` in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart, by default ~/.config/autostart). It starts the executable,
// named by its absolute path, with the single argument "--background". It is written whole to
// a temporary file (mode 0600) beside it and published by rename, so the session never reads a
// half-written entry.
//
// The entry counts as registered only while it would start this executable: present, readable,
// an application entry whose Exec is exactly this program with "--background", neither hidden
// (Hidden=true) nor switched off (X-GNOME-Autostart-enabled=false), which is how desktop
// settings turn an autostart entry off, and accepted by GLib's desktop-entry reader, through
// which the session reads it (the program must exist there, and its path hold no "%"). An entry that is absent, hidden,
// switched off, broken or pointing at another program is not registered; one that cannot be read is an error.
//
// A plain value; any thread may use it. Two writers at once are not serialised: the last
// rename wins and each entry is complete.

#include <string>
#include <string_view>

#include "model/error.hpp"

namespace platform {

class LoginItem {
 public:
  static constexpr std::string_view kFileName = "com.brisvane.quorrel.desktop";

  // The entry in `autostart_dir` for the program at `executable`.
  LoginItem(std::string autostart_dir, std::string executable);
  // The user's autostart folder from the environment: $XDG_CONFIG_HOME/autostart when that is an
  // absolute path, else $HOME/.config/autostart (HOME from the password database when unset).
  // Without either the folder is empty and every operation fails saying why.
  static LoginItem for_user(std::string executable);

  // Whether the entry is registered (above), or why it cannot be read.
  model::Result<bool> query() const;
  // Writes the entry, replacing whatever stands under its name; creates the folder (0700) when
  // it is missing. The entry is first read back as the desktop's autostart reads it; one it would
  // refuse is not written, and the result is login_item_refused_message.
  model::Status enable() const;
  // Removes the entry; an entry that is already gone is no error.
  model::Status disable() const;

  const std::string& directory() const { return directory_; }
  const std::string& executable() const { return executable_; }
  // The entry's path (empty when the folder is unknown).
  std::string path() const;
  // The Exec value as the session reads it: the quoted program path, then " --background".
  std::string exec_line() const;

 private:
  model::Status usable() const;

  std::string directory_;
  std::string executable_;
};

// One argument of an Exec value, quoted by the Desktop Entry rules: as it stands when it holds
// no reserved character, else in double quotes with `"`, `` ` ``, `$` and `\` escaped by a
// backslash; every `%` is doubled either way, since Exec reserves it for field codes.
std::string quote_exec_argument(std::string_view argument);

// Why the desktop would not start `executable` from its entry: a "%" in its path, which GLib's
// desktop-entry reader never accepts, with what to do about it; else that no program it can run
// is there.
std::string login_item_refused_message(std::string_view executable);

// The absolute path of the running executable (/proc/self/exe), or the system's error.
model::Result<std::string> executable_path();

}  // namespace platform
