#pragma once
// How a run on one file ended, and the one place where its words are written and read: the
// activity log and the processed register store them, and the window shows them.
//
// Plain values; any thread.

#include <cstdint>

#include "model/names.hpp"

namespace files {

// Its words through model::to_string and model::from_string.
enum class Outcome : uint8_t { Success, Error, Skipped };
constexpr auto name_table(Outcome) {
  using enum Outcome;
  return model::make_names<Outcome>("Outcome", {{Success, "success"}, {Error, "error"}, {Skipped, "skipped"}});
}

}  // namespace files
