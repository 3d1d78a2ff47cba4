#pragma once
// How a failed expectation names a platform::Writers answer.

#include <ostream>

#include "platform/lease.hpp"

namespace platform {

inline void PrintTo(Writers writers, std::ostream* out) {
  switch (writers) {
    case Writers::None:
      *out << "None";
      return;
    case Writers::Present:
      *out << "Present";
      return;
    case Writers::Unknown:
      *out << "Unknown";
      return;
    case Writers::Open:
      *out << "Open";
      return;
  }
}

}  // namespace platform
