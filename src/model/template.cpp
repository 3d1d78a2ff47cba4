/*
 * Validates a rename template in four passes, and the first failure decides the message. The
 * passes are: a byte-length bound; a brace scan that requires each `{...}` group to name one of
 * the nine known tokens; a byte scan for separators, wildcard characters and C0, DEL and C1
 * controls; and a colon check. without_brace_groups serves only the colon check, which runs after
 * the brace scan has already proven that every group is a known token.
 */
#include <algorithm>
#include <array>
#include <string>

#include "model/config.hpp"
#include "model/text.hpp"

namespace model {

namespace {

constexpr std::array<std::string_view, 9> kTokens = {
    "name", "name:lower", "name:upper", "name:snake", "name:kebab", "ext", "year", "month", "day",
};

constexpr const char* kNotAPath = "Rename templates must produce a filename, not a path.";

bool forbidden_ascii(unsigned char byte) {
  if (byte < 0x20 || byte == 0x7F) return true;
  switch (byte) {
    case '/':
    case '\\':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

// The template with every group of an opening brace, one or more non-brace characters and a
// closing brace taken out, leftmost first.
std::string without_brace_groups(std::string_view text) {
  std::string rest;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != '{' && text[j] != '}') ++j;
      // A group needs at least one character, so an empty "{}" is kept as text.
      if (j > i + 1 && j < text.size() && text[j] == '}') {
        i = j + 1;
        continue;
      }
    }
    rest.push_back(text[i]);
    ++i;
  }
  return rest;
}

}  // namespace

Status validate_template(std::string_view text) {
  // The limit counts bytes, not characters, and a template of only Unicode White_Space counts as
  // blank.
  if (is_blank(text) || text.size() > 240) return fail("A rename template must contain between 1 and 240 bytes.");

  size_t pos = 0;
  for (;;) {
    const size_t open = text.find('{', pos);
    if (open == std::string_view::npos) {
      // A '}' after the last group with no '{' to open it gets the path message, not "Unbalanced".
      if (text.find('}', pos) != std::string_view::npos) return fail(kNotAPath);
      break;
    }
    // A '}' between the previous group and this '{' is unbalanced, e.g. "a}{name}".
    if (text.substr(pos, open - pos).find('}') != std::string_view::npos) return fail("Unbalanced rename token.");
    const size_t close = text.find('}', open + 1);
    // The search starts after `open` and skips any further '{', so "{na{me}" yields the name
    // "na{me". That name is no token, so nested braces fail as unknown.
    if (close == std::string_view::npos) return fail("Unclosed rename token.");
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (std::ranges::find(kTokens, name) == kTokens.end())
      return fail("Unknown rename token: {" + std::string(name) + "}");
    pos = close + 1;
  }

  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (forbidden_ascii(byte)) return fail(kNotAPath);
    // U+0080 to U+009F, the C1 controls, are encoded as C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return fail(kNotAPath);
    }
  }

  // "{name:lower}" leaves no colon behind, while "a:{ext}" leaves "a:" and fails.
  if (without_brace_groups(text).find(':') != std::string::npos)
    return fail("A colon is only allowed inside a supported rename token.");
  return {};
}

}  // namespace model
