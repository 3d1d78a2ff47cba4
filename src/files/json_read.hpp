#pragma once
// Reading the module's own JSON records (fingerprints, planned steps, run journals) back from text.
//
// The records are read from an ordered JSON tree: `parse` keeps members in input order and refuses a
// key that stands twice in one object, so readers can report faults in the order they were written.
// Each record's description (beside the record) says its keys; `read` walks it with the generic
// reader (model/json_reader.hpp), tolerantly: unknown keys are ignored, the first missing key in
// declaration order is reported before any value is read, and an array may stand for the object.
// Every function is pure and may be called from any thread.

#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "model/error.hpp"
#include "model/json_reader.hpp"

namespace files::json {

using Value = nlohmann::ordered_json;

// Exactly one JSON value surrounded by nothing but whitespace (a leading byte-order mark is refused
// like any other stray byte); objects and arrays nest at most 127 levels;
// a key repeated inside one object fails with "duplicate field `key`".
model::Result<Value> parse(std::string_view text);

// Whether the arrays and objects of JSON text nest at most `levels` deep, counted outside strings;
// text that is not JSON is left for a parser to refuse.
bool nests_within(std::string_view text, int levels);

// How these readers' messages show a real they found: "floating point `1.5`", `100000.0`, `1e-05`.
std::string real_text(double value);

// A T (a described record, or a list, text or number) read from a parsed value. Messages follow the
// generic reader's wording: "missing field `x`", "invalid type: string \"a\", expected u64",
// "invalid length 3, expected struct Fingerprint with 4 elements".
template <class T>
model::Result<T> read(const Value& value) {
  model::json_input::TreeSource source(value, real_text);
  try {
    return model::read_json<T>(source);
  } catch (const model::json_input::ReadFailure& failure) {
    return model::fail(failure.message);
  } catch (const std::bad_alloc&) {
    return model::fail("out of memory");
  }
}

}  // namespace files::json
