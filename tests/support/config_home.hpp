#pragma once
// Every test executable runs with XDG_CONFIG_HOME pointing at a temporary directory of its own,
// set before main runs, so no test reads or writes the user's real autostart entries. The
// directory is removed when the process exits.

#include <string>

namespace support {

// The temporary config home of this process.
const std::string& config_home();

}  // namespace support
