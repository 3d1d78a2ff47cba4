#pragma once
// The native dialogs of the shell: the open and save choosers that the page asks for through the
// bridge ("dialog_open", "dialog_save"), and the error message dialog of the handlers that have
// no caller to answer.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/error.hpp"
#include "nlohmann/json.hpp"

namespace desktop {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

// What the page's choosers pass: {title, directory, multiple, filters: [{name, extensions}],
// defaultPath}. Every member may be absent (or null); a present member of the wrong type is
// refused.
struct DialogOptions {
  std::string title;
  bool directory = false;  // choose a folder rather than a file (open only)
  bool multiple = false;   // several paths (open only)
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;  // the start folder, or for a save the proposed name or path
};

// Reads the options of `command` ("dialog_open" or "dialog_save"). Fails with
// "Invalid argument {key} for command {command}: {what is wrong}".
model::Result<DialogOptions> read_dialog_options(std::string_view command, const nlohmann::json& args);

// Where a chooser opens: a folder to show, and for a save the proposed name, or for an open an
// existing file to select. `folder` and `file` are never both set.
struct ChooserPlace {
  std::string folder;
  std::string name;
  std::string file;

  bool operator==(const ChooserPlace&) const = default;
};

// The place for `default_path` as the page gave it: an existing folder opens itself; a save's
// "folder/name" opens the folder with the name; a save's bare name (or none) opens `documents`
// when that folder exists, else `home`; an open of an existing file selects it; anything else
// (no path, a missing one) opens `home`, never the chooser's own "Recent" or the process's working
// folder. Reads only whether the paths exist.
ChooserPlace chooser_place(bool save, const std::optional<std::string>& default_path, const std::string& documents,
                           const std::string& home);

// Shows the native chooser (GtkFileChooserNative, which goes through the desktop portal where
// there is one) and calls `done` once, on the main thread, with the chosen path, an array of
// paths when `multiple`, or null when cancelled. Paths that are not valid UTF-8 come back with
// U+FFFD in place of the bad bytes. Main thread.
void run_file_dialog(GtkWindow* parent, bool save, DialogOptions options, std::function<void(nlohmann::json)> done);

// Posts an error message dialog titled "Quorrel" with `message` to the main thread and returns at
// once; nobody waits for the user's answer. Any thread.
void show_error_dialog(std::string message);

}  // namespace desktop
