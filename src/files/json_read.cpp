#include "files/json_read.hpp"

#include <fmt/format.h>

#include <cmath>
#include <set>

namespace files::json {
namespace {

constexpr int kMaxNesting = 127;

}  // namespace

std::string real_text(double value) {
  std::string text = fmt::format("{}", value);
  if (std::isfinite(value) && text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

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

}  // namespace files::json
