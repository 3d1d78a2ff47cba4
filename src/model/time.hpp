#pragma once
// Calendar time as the system writes it.

#include <chrono>
#include <string>

namespace model {

// RFC 3339 in UTC with the numeric offset "+00:00" (never "Z"); a fraction of the second only
// when the nanoseconds are not zero: 3 digits for whole milliseconds, else 6 for whole
// microseconds, else 9.
std::string rfc3339_utc(std::chrono::system_clock::time_point when);
// The same for the time of seconds and nanoseconds since the epoch.
std::string rfc3339_utc(int64_t seconds, uint32_t nanoseconds);
// The current time in that form.
std::string now_rfc3339();

}  // namespace model
