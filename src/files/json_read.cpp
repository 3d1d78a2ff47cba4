#include "files/json_read.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <set>

namespace files::json {
namespace {

constexpr int kMaxNesting = 127;

std::string format_real(double value) {
  std::string text = fmt::format("{}", value);
  if (std::isfinite(value) && text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// "-0" is the one integer literal that stands for a real; the tree keeps it as a signed zero integer.
bool is_negative_zero_literal(const Value& value) {
  return value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() == 0;
}

}  // namespace

bool nests_within(std::string_view text, int levels) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > levels) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

model::Result<Value> parse(std::string_view text) {
  // The parser would skip a UTF-8 byte-order mark silently; stored records never begin with one,
  // and only space, tab, line feed and carriage return may surround a value.
  if (text.starts_with("\xEF\xBB\xBF")) return model::fail("expected value at line 1 column 1");
  // Measured before parsing so that hostile nesting never reaches the tree builder.
  if (!nests_within(text, kMaxNesting)) return model::fail("recursion limit exceeded");
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  const Value::parser_callback_t track = [&](int, Value::parse_event_t event, Value& parsed) {
    switch (event) {
      case Value::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Value::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Value::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Value value = Value::parse(text.begin(), text.end(), track);
    if (duplicate) return model::fail(fmt::format("duplicate field `{}`", *duplicate));
    return value;
  } catch (const Value::exception& e) {
    return model::fail(e.what());
  }
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case Value::value_t::number_integer:
      if (is_negative_zero_literal(value)) return "floating point `-0.0`";
      return fmt::format("integer `{}`", value.get<int64_t>());
    case Value::value_t::number_float:
      return fmt::format("floating point `{}`", format_real(value.get<double>()));
    case Value::value_t::string:
      return fmt::format("string {}", value.dump());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "value";
  }
}

model::Error invalid_type(const Value& value, std::string_view expected) {
  return model::Error(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

model::Error missing_field(std::string_view name) { return model::Error(fmt::format("missing field `{}`", name)); }

model::Result<uint64_t> read_u64(const Value& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && !is_negative_zero_literal(value)) {
    return model::fail(fmt::format("invalid value: integer `{}`, expected u64", value.get<int64_t>()));
  }
  return std::unexpected(invalid_type(value, "u64"));
}

model::Result<int64_t> read_i64(const Value& value) {
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return model::fail(fmt::format("invalid value: integer `{}`, expected i64", n));
    }
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer() && !is_negative_zero_literal(value)) return value.get<int64_t>();
  return std::unexpected(invalid_type(value, "i64"));
}

model::Result<uint32_t> read_u32(const Value& value) {
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    if (n > std::numeric_limits<uint32_t>::max()) {
      return model::fail(fmt::format("invalid value: integer `{}`, expected u32", n));
    }
    return static_cast<uint32_t>(n);
  }
  if (value.is_number_integer() && !is_negative_zero_literal(value)) {
    return model::fail(fmt::format("invalid value: integer `{}`, expected u32", value.get<int64_t>()));
  }
  return std::unexpected(invalid_type(value, "u32"));
}

model::Result<bool> read_bool(const Value& value) {
  if (value.is_boolean()) return value.get<bool>();
  return std::unexpected(invalid_type(value, "a boolean"));
}

model::Result<std::string> read_string(const Value& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::unexpected(invalid_type(value, "a string"));
}

model::Result<std::optional<std::string>> read_optional_string(const Value& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
  return std::unexpected(invalid_type(value, "a string"));
}

model::Result<std::vector<const Value*>> record_fields(const Value& value, std::span<const Field> fields,
                                                       std::string_view expectation) {
  std::vector<const Value*> out(fields.size(), nullptr);
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (key == fields[i].name) {
          if (out[i] != nullptr) return model::fail(fmt::format("duplicate field `{}`", key));
          out[i] = &member;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (out[i] == nullptr && !fields[i].optional) return std::unexpected(missing_field(fields[i].name));
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() < fields.size()) {
      return model::fail(fmt::format("invalid length {}, expected {} with {} element{}", value.size(), expectation,
                                     fields.size(), fields.size() == 1 ? "" : "s"));
    }
    if (value.size() > fields.size()) {
      return model::fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) out[i] = &value[i];
    return out;
  }
  return std::unexpected(invalid_type(value, expectation));
}

}  // namespace files::json
