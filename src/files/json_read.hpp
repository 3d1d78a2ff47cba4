#pragma once
// Reading the module's own JSON records (fingerprints, planned steps, run journals) back from text.
//
// The records are read from an ordered JSON tree: `parse` keeps members in input order and refuses a
// key that stands twice in one object, so readers can report faults in the order they were written.
// Messages follow one wording: "missing field `x`", "duplicate field `x`",
// "invalid type: string \"a\", expected u64", "invalid length 3, expected struct Fingerprint with 4 elements".
// Every function is pure and may be called from any thread.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/error.hpp"

namespace files::json {

using Value = nlohmann::ordered_json;

// Exactly one JSON value surrounded by nothing but whitespace (a leading byte-order mark is refused
// like any other stray byte); objects and arrays nest at most 127 levels;
// a key repeated inside one object fails with "duplicate field `key`".
model::Result<Value> parse(std::string_view text);

// Whether the arrays and objects of JSON text nest at most `levels` deep, counted outside strings;
// text that is not JSON is left for a parser to refuse.
bool nests_within(std::string_view text, int levels);

// How a value is named in messages: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
std::string describe(const Value& value);

model::Error invalid_type(const Value& value, std::string_view expected);
model::Error missing_field(std::string_view name);

model::Result<uint64_t> read_u64(const Value& value);
model::Result<int64_t> read_i64(const Value& value);
model::Result<uint32_t> read_u32(const Value& value);
model::Result<bool> read_bool(const Value& value);
model::Result<std::string> read_string(const Value& value);
// null gives none.
model::Result<std::optional<std::string>> read_optional_string(const Value& value);

// One declared field of a record: its key, and whether a missing key in the object form means "none".
struct Field {
  std::string_view name;
  bool optional = false;
};

// The values of a record's fields in declaration order, from an object (unknown keys ignored, the first
// missing required field reported) or from an array holding exactly one value per field. An optional field
// that is absent from an object gives nullptr. Any other JSON type fails naming `expectation`
// ("struct Fingerprint"); an array of the wrong length names `expectation` followed by " with N elements".
model::Result<std::vector<const Value*>> record_fields(const Value& value, std::span<const Field> fields,
                                                       std::string_view expectation);

}  // namespace files::json
