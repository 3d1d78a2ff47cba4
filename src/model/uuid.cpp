/*
 * Generates random UUIDs with libuuid and checks textual UUIDs in four forms chosen by length. The
 * forms are 32 bare hex digits, the 36-character hyphenated form, that form in braces, and that
 * form behind a "urn:uuid:" prefix matched without regard to ASCII case. Hex digits may be either
 * case. parse_digits reports the first bad character with its 1-based position in the whole input,
 * described by describe.
 */
#include <fmt/format.h>
#include <uuid/uuid.h>

#include <cctype>

#include "model/config.hpp"

namespace model {

std::string random_uuid() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters plus the terminator that uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

namespace {

bool is_hex(char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; }

std::string describe(char ch) {
  const auto byte = static_cast<unsigned char>(ch);
  // Printable non-space ASCII is quoted in backticks; anything else is shown as a byte, e.g. a
  // space as "byte 0x20".
  if (byte >= 0x21 && byte < 0x7F) return fmt::format("`{}`", ch);
  return fmt::format("byte 0x{:02x}", byte);
}

// Checks 32 digits, or the 8-4-4-4-12 hyphenated form; `offset` is where `text` starts in the
// caller's input, so positions in the message count from the start of the whole text.
Status parse_digits(std::string_view text, size_t offset, bool hyphenated) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Hyphens at indexes 8, 13, 18 and 23 give the 8-4-4-4-12 grouping.
    const bool hyphen_here = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_here && text[i] != '-')
      return fail(
          fmt::format("invalid group separator: expected `-`, found {} at {}", describe(text[i]), offset + i + 1));
    if (!hyphen_here && !is_hex(text[i]))
      return fail(fmt::format("invalid character: expected a hexadecimal digit, found {} at {}", describe(text[i]),
                              offset + i + 1));
  }
  return {};
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

Status parse_uuid(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  switch (text.size()) {
    case 32:
      return parse_digits(text, 0, false);
    case 36:
      return parse_digits(text, 0, true);
    case 38:
      if (text.front() != '{')
        return fail(fmt::format("invalid character: expected `{{`, found {} at 1", describe(text.front())));
      if (text.back() != '}')
        return fail(fmt::format("invalid character: expected `}}`, found {} at 38", describe(text.back())));
      return parse_digits(text.substr(1, 36), 1, true);
    case 45:
      // The prefix is 9 bytes, and 9 + 36 = 45.
      if (!equals_ignoring_ascii_case(text.substr(0, kUrn.size()), kUrn))
        return fail("invalid prefix: expected `urn:uuid:` before a hyphenated UUID");
      // With offset 9, a bad first digit is reported at position 10.
      return parse_digits(text.substr(kUrn.size()), kUrn.size(), true);
    default:
      return fail(fmt::format("invalid length: expected 32, 36, 38 or 45 characters, found {}", text.size()));
  }
}

}  // namespace model
