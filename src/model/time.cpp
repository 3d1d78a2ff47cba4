/*
 * Formats epoch times as RFC 3339 in UTC. A time_point is split into whole seconds and a
 * non-negative nanosecond remainder. gmtime_r turns the seconds into calendar fields, and the
 * fraction is cut to 3, 6 or 9 digits.
 */
#include "model/time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace model {

std::string rfc3339_utc(int64_t seconds, uint32_t nanoseconds) {
  const auto t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanoseconds != 0) {
    // 250,000,000 ns gives ".250", and 1,500,000 ns gives ".001500".
    if (nanoseconds % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanoseconds / 1'000'000);
    } else if (nanoseconds % 1'000 == 0) {
      out += fmt::format(".{:06}", nanoseconds / 1'000);
    } else {
      out += fmt::format(".{:09}", nanoseconds);
    }
  }
  out += "+00:00";
  return out;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  int64_t seconds = ns / 1'000'000'000;
  int64_t rest = ns % 1'000'000'000;
  // This floors toward earlier time: -1 ns becomes second -1 with 999,999,999 ns, i.e.
  // "1969-12-31T23:59:59.999999999+00:00".
  if (rest < 0) {
    rest += 1'000'000'000;
    seconds -= 1;
  }
  return rfc3339_utc(seconds, static_cast<uint32_t>(rest));
}

std::string now_rfc3339() { return rfc3339_utc(std::chrono::system_clock::now()); }

}  // namespace model
