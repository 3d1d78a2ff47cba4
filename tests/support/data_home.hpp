#pragma once
// Every test executable runs with XDG_DATA_HOME pointing at a temporary directory of its own,
// set before main runs (GLib reads it once per process), so no test touches the user's real
// Trash or application data. The directory is removed when the process exits.

#include <string>

namespace support {

// The temporary data home of this process; the home Trash lies at data_home() + "/Trash".
const std::string& data_home();

}  // namespace support
