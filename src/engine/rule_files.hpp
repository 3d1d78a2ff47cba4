#pragma once
// Rule bundle files: the limits and messages shared by export and import.

#include <cstddef>

#include "model/error.hpp"

namespace engine {

// The largest bundle file that import reads, in bytes; one byte more is refused.
inline constexpr size_t kMaxImportBytes = 2'097'152;

// Wraps the failure of an export's final no-overwrite publication; the system's error
// becomes the cause.
model::Error export_exists_context(model::Error cause);

}  // namespace engine
