#pragma once
// Unicode text helpers shared by every module. All texts are UTF-8 byte strings.

#include <cstdint>
#include <string>
#include <string_view>

namespace model {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD
// (substitution of maximal subparts).
std::string lossy_utf8(std::string_view bytes);

// The Unicode default full lower-case mapping of the whole text (root locale, so a final
// capital sigma becomes final small sigma and U+0130 becomes two characters).
// Ill-formed input is first converted as lossy_utf8 does.
std::string to_lower(std::string_view text);

// The text without Unicode White_Space at either end (a view into the argument).
std::string_view trim_ws(std::string_view text);

// True when nothing but Unicode White_Space is left after trimming.
inline bool is_blank(std::string_view text) { return trim_ws(text).empty(); }

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace model
