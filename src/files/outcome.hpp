#pragma once
// How a run on one file ended, and the one place where its words are written and read: the
// activity log and the processed register store them, and the window shows them.
//
// Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace files {

enum class Outcome : uint8_t { Success, Error, Skipped };

// "success", "error" or "skipped".
constexpr std::string_view outcome_word(Outcome outcome) {
  switch (outcome) {
    case Outcome::Success:
      return "success";
    case Outcome::Error:
      return "error";
    case Outcome::Skipped:
      return "skipped";
  }
  return "";  // unreachable: every outcome has its word above
}

// The outcome a word names, in the same words; none for any other text.
constexpr std::optional<Outcome> outcome_named(std::string_view word) {
  for (const Outcome outcome : {Outcome::Success, Outcome::Error, Outcome::Skipped})
    if (outcome_word(outcome) == word) return outcome;
  return std::nullopt;
}

}  // namespace files
