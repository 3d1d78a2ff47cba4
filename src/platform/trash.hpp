#pragma once
// The desktop Trash shared with the file managers: files/ holds the trashed files, info/ one
// NAME.trashinfo entry for each, in the home trash or in a trash directory on the file's volume.

#include <optional>
#include <string>
#include <string_view>

#include "model/error.hpp"

namespace platform {

// Moves the file or directory at `path` (a symbolic link is trashed itself) into a Trash
// directory on its own volume, with an info entry saying where it came from and when, so that
// it can be restored:
// - a file on the home Trash's volume goes to $XDG_DATA_HOME/Trash (default ~/.local/share),
//   its info entry holding the absolute original path;
// - a file on another volume goes to that volume's Trash (see volume_trash_directory), its info
//   entry holding the path relative to the volume's top directory.
// The name is taken by creating files/../info/NAME.trashinfo exclusively and then renaming the
// file into files/NAME with the exclusive rename; when either name is taken the reservation is
// removed and the next name is tried ("a.junk", "a.2.junk", "a.3.junk" ...). Nothing in the
// Trash is ever replaced, a file never leaves its volume (no copy, no delete), and there is no
// permanent-delete fallback: when no Trash can take the file it stays where it is and the
// error says why, with the system's text last. Any thread may call; two calls for one name
// take different names. $XDG_DATA_HOME is read at every call.
model::Status trash(std::string_view path);

// The names a trash of `path` would take now, as `trash` picks them (the first number whose info
// entry and file are both free): recorded before the trash, so that recovery can find the info
// entry of a trash a crash cut short. Creates the Trash directories when missing, like `trash`.
struct TrashSlot {
  std::string info;  // the info entry, TRASH/info/NAME.trashinfo
  std::string file;  // where the file goes, TRASH/files/NAME
};
model::Result<TrashSlot> trash_slot(std::string_view path);

// What stands at the info entry `info` (as trash_slot named it) of a trash of `original`.
enum class TrashEntry {
  Arrived,     // its file is in files/: the entry of a trash that happened
  Gone,        // there is no such entry (and no such file)
  Unfinished,  // its file never arrived, and it is the entry a trash of `original` into that Trash
               // writes (its origin, line for line)
  Foreign,     // an entry some other program wrote
};
model::Result<TrashEntry> trash_entry(const std::string& info, std::string_view original);

// The place in files/ that the info entry `info` is the record of.
std::string trash_entry_file(const std::string& info);

// Removes the info entry `info` of a trash that never finished, when trash_entry finds it
// Unfinished now; any other entry is left alone. True when it was removed (and its directory
// synced: "Cannot sync the folder {directory}" otherwise); false when nothing was done.
model::Result<bool> remove_unfinished_entry(const std::string& info, std::string_view original);

// The Trash directory of the volume whose top directory is `top`, created if missing:
// `top`/.Trash/$uid when `top`/.Trash is a real directory (not a symbolic link) with the sticky
// bit set, otherwise `top`/.Trash-$uid (created with mode 0700). Either must be a directory of
// this user that is not a symbolic link. Its files/ and info/ directories are created too.
model::Result<std::string> volume_trash_directory(const std::string& top);

// Where this user's Trash is, for keeping rules out of it: the home Trash as `trash` finds it (none
// when there is no data home), and the id that names this user's Trash at a volume's top.
std::optional<std::string> home_trash_directory();
std::string trash_user_id();

// The name a trashed entry takes at its `attempt`-th try (1 is the name itself): the number
// goes before the last extension ("a.junk" -> "a.2.junk"), or after a name without one
// ("notes" -> "notes.2", ".bashrc" -> ".bashrc.2"). A name that would leave its info entry too
// long for a file name (more than 245 bytes with its number) is cut before the number and the
// extension, on a character boundary; its info entry still records the whole original path.
std::string trash_name(std::string_view name, int attempt);

}  // namespace platform
