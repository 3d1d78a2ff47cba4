#pragma once
// SHA-256 digests as the system names things by them: 64 lower-case hexadecimal digits.

#include <optional>
#include <string>
#include <string_view>

namespace model {

// The SHA-256 digest of the bytes in lower-case hexadecimal, most significant nibble first;
// nothing when the digest library fails (callers word that failure themselves).
std::optional<std::string> sha256_hex(std::string_view bytes);

}  // namespace model
