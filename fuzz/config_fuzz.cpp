// Feeds arbitrary bytes to the configuration readers. Each reader must return a record or one
// error without crashing, leaking or running into undefined behaviour, and the inputs must agree:
// text that reads as a record reads as the same record once the command bridge's parser has
// turned it into a value, and a record read writes text that reads back as the same record and
// writes the same bytes again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "model/config.hpp"
#include "model/pretty_writer.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

std::string written(const model::Config& config) { return config.to_json(); }

std::string written(const model::RuleBundle& bundle) {
  std::string out;
  model::write_bundle(bundle, out);
  return out;
}

template <class R, class ReadText>
void check(std::string_view text, const nlohmann::json* value, ReadText read_text) {
  const auto record = read_text(text);
  if (!record) {
    require(!record.error().message().empty());
    return;
  }
  require(value != nullptr);
  const auto from_value = R::read_value(*value);
  require(from_value.has_value());
  require(*from_value == *record);

  const std::string once = written(*record);
  const auto again = read_text(once);
  require(again.has_value());
  require(*again == *record);
  require(written(*again) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  const nlohmann::json* value = parsed.is_discarded() ? nullptr : &parsed;

  check<model::Config>(text, value, [](std::string_view t) { return model::Config::read_text(t); });
  check<model::RuleBundle>(text, value, [](std::string_view t) { return model::RuleBundle::read_bytes(t); });
  if (const auto bundle = model::RuleBundle::read_bytes(text)) {
    const auto pretty = model::RuleBundle::read_bytes(model::write_bundle_pretty(*bundle));
    require(pretty.has_value() && *pretty == *bundle);
  }
  if (value != nullptr) {
    // The value readers on their own, including values the text readers refuse.
    (void)model::Config::read_value(*value);
    (void)model::RuleBundle::read_value(*value);
    (void)model::Rule::read_value(*value);
  }
  return 0;
}
