#pragma once
// The desktop Trash.

#include <string_view>

#include "model/error.hpp"

namespace platform {

// Moves the file or directory at `path` to the user's Trash (the freedesktop.org Trash: the
// home Trash under $XDG_DATA_HOME, or the Trash directory of the file's own volume), recording
// where it came from so it can be restored. Never deletes anything permanently: when no Trash
// can take the file, the file stays where it is and the error carries the system's text alone.
// Any thread may call; the call blocks until the file is in the Trash. The data directory is
// read once per process, at the first call.
model::Status trash(std::string_view path);

}  // namespace platform
