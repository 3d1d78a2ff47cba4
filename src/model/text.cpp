/*
 * UTF-8 helpers built on ICU's code-point macros and string functions. lossy_utf8 checks with
 * is_valid_utf8 and returns valid input unchanged, otherwise rebuilding it sequence by sequence.
 * to_lower lower-cases pure ASCII in place; other input is repaired by lossy_utf8, converted to
 * UTF-16, lower-cased in the root locale and converted back. Each ICU conversion is first called
 * with a null buffer to learn the size. trim_ws walks code points inward from both ends.
 */
#include "model/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

namespace model {

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT yields a negative code point for an ill-formed sequence.
    if (c < 0) return false;
  }
  return true;
}

void append_utf8(std::string& out, char32_t code_point) {
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, U8_MAX_LENGTH, static_cast<UChar32>(code_point), error);
  // U8_APPEND flags a value that is not a valid code point, such as a surrogate or one above
  // 0x10FFFF; U+FFFD is written in its place.
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(buf, static_cast<size_t>(n));
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  std::string out;
  // The 8 spare bytes allow for replacements, since each one writes 3 bytes where the ill-formed
  // input may have had 1.
  out.reserve(bytes.size() + 8);
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    // ICU advances past the maximal subpart of an ill-formed sequence.
    U8_NEXT_OR_FFFD(s, i, length, c);
    // The macro returns 0xFFFD both for an error and for a genuine EF BF BD in the input; only the
    // genuine three-byte form is copied from the input.
    if (c == 0xFFFD && !(i - start == 3 && s[start] == 0xEF && s[start + 1] == 0xBF && s[start + 2] == 0xBD)) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.data() + start, static_cast<size_t>(i - start));
    }
  }
  return out;
}

std::string to_lower(std::string_view text) {
  // Most names are ASCII, whose default lower case maps A-Z alone; ICU is only needed beyond it.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  const std::string valid = lossy_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16_length = 0;
  // This call only measures: it sets the needed length and an overflow status, which the next line
  // clears before the real conversion.
  u_strFromUTF8(nullptr, 0, &utf16_length, valid.data(), static_cast<int32_t>(valid.size()), &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> utf16(static_cast<size_t>(utf16_length) + 1);
  u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_length, valid.data(),
                static_cast<int32_t>(valid.size()), &status);
  // On any ICU failure the repaired but unlowered text is returned.
  if (U_FAILURE(status)) return valid;

  // Full lower-casing may grow the text; ask for the size first.
  status = U_ZERO_ERROR;
  // The empty locale string selects the root locale's mapping.
  int32_t lower_length = u_strToLower(nullptr, 0, utf16.data(), utf16_length, "", &status);
  std::vector<UChar> lower(static_cast<size_t>(lower_length) + 1);
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(), utf16_length, "", &status);
  if (U_FAILURE(status)) return valid;

  status = U_ZERO_ERROR;
  int32_t out_length = 0;
  u_strToUTF8(nullptr, 0, &out_length, lower.data(), lower_length, &status);
  std::string out(static_cast<size_t>(out_length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_length + 1, &out_length, lower.data(), lower_length, &status);
  // When the output exactly fills its size, ICU reports only that no terminator was written, which
  // is harmless here.
  if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
  if (U_FAILURE(status)) return valid;
  return out;
}

std::string_view trim_ws(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // Trimming stops at the first non-whitespace code point or ill-formed byte, so ill-formed
    // bytes are never trimmed.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // Passing `begin` as the start bound keeps the backward scan from reaching bytes already
    // trimmed at the front.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

}  // namespace model
