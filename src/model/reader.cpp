// The entry points of the configuration readers: JSON text (the stored configuration), raw bytes
// (a bundle file) and values parsed by the command bridge, each read by the generic reader into
// the records as config.hpp describes them.

#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "model/config.hpp"
#include "model/json_reader.hpp"
#include "model/json_source.hpp"

namespace model {

namespace json_input {

std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  std::string text = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += "`" + std::string(names[i]) + "`";
  }
  return text;
}

void fail_unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  if (keys.empty()) fail("unknown field `" + std::string(key) + "`, there are no fields");
  fail("unknown field `" + std::string(key) + "`, expected " + one_of(keys));
}

void fail_unknown_variant(std::string_view value, std::span<const std::string_view> values) {
  fail("unknown variant `" + std::string(value) + "`, expected " + one_of(values));
}

void fail_duplicate_field(std::string_view key) { fail("duplicate field `" + std::string(key) + "`"); }

void fail_missing_field(std::string_view key) { fail("missing field `" + std::string(key) + "`"); }

void fail_too_many(size_t count) {
  fail("invalid length " + std::to_string(count) + ", expected fewer elements in array");
}

void fail_too_few(size_t count, std::string_view what, size_t wanted) {
  fail("invalid length " + std::to_string(count) + ", expected " + std::string(what) + " with " +
       std::to_string(wanted) + (wanted == 1 ? " element" : " elements"));
}

}  // namespace json_input

namespace {

// JSON text or bytes: exactly one value and nothing after it but whitespace. Every error names
// where reading stopped.
template <class R>
Result<R> read_json_text(std::string_view text) {
  json_input::TextSource source(text);
  try {
    R record = read_json<R>(source);
    source.finish();
    return record;
  } catch (const json_input::ReadFailure& failure) {
    return model::fail(failure.message + source.position());
  } catch (const std::bad_alloc&) {
    return model::fail("out of memory" + source.position());
  }
}

template <class R>
Result<R> read_json_value(const nlohmann::json& value) {
  json_input::ValueSource source(value);
  try {
    return read_json<R>(source);
  } catch (const json_input::ReadFailure& failure) {
    return model::fail(failure.message);
  } catch (const std::bad_alloc&) {
    return model::fail("out of memory");
  }
}

}  // namespace

Result<Config> Config::read_text(std::string_view text) { return read_json_text<Config>(text); }

Result<Config> Config::read_value(const nlohmann::json& value) { return read_json_value<Config>(value); }

Result<RuleBundle> RuleBundle::read_bytes(std::string_view bytes) { return read_json_text<RuleBundle>(bytes); }

Result<RuleBundle> RuleBundle::read_value(const nlohmann::json& value) { return read_json_value<RuleBundle>(value); }

Result<Rule> Rule::read_value(const nlohmann::json& value) { return read_json_value<Rule>(value); }

}  // namespace model
