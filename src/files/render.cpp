/*
 * Renders a rename template for one file and tests whether the result is a portable file name.
 * render_name validates the template, splits the source's file name into stem and extension, and
 * takes the local calendar date of the fingerprint's modification second. It then replaces each
 * known "{...}" token with its value and passes the finished name through validate_filename. The
 * ICU helpers give the case forms: to_upper is the root-locale full mapping, and normalized_name
 * keeps the lower-cased alphanumeric runs. No state is shared; local_date rereads the time zone on
 * every call.
 */
#include "files/render.hpp"

#include <fmt/format.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <ctime>
#include <memory>

#include "files/path_text.hpp"
#include "model/config.hpp"
#include "model/text.hpp"

namespace files {
namespace {

// Years the date tokens can represent; the fingerprint refuses modification times outside them too.
constexpr int64_t kMinYear = -262143;
constexpr int64_t kMaxYear = 262142;

// The Unicode default full upper-case mapping (root locale) of valid UTF-8 text.
std::string to_upper(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  const auto length = static_cast<int32_t>(text.size());
  // The first call only measures: with no buffer, ICU reports the length it needs through
  // U_BUFFER_OVERFLOW_ERROR. The full mapping can grow text ("ß" becomes "SS"), so the input size
  // cannot be used. Every failure returns the text unchanged.
  const int32_t needed = ucasemap_utf8ToUpper(map.get(), nullptr, 0, text.data(), length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::string out(static_cast<std::size_t>(needed), '\0');
  // ICU functions do nothing when the status they are given already holds an error, so the
  // overflow status must be cleared first.
  status = U_ZERO_ERROR;
  ucasemap_utf8ToUpper(map.get(), out.data(), needed, text.data(), length, &status);
  // A buffer filled exactly to `needed` gets no terminating NUL, which ICU reports as this
  // warning. std::string keeps its own terminator, so the warning is harmless.
  if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

bool is_alphanumeric(UChar32 c) {
  // In ASCII only digits and letters count; spaces, punctuation and symbols all become separators.
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t category = u_charType(c);
  // The numeric categories let digits, Roman numerals and superscripts such as "²" survive
  // normalization.
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

struct LocalDate {
  int64_t year;
  int month;
  int day;
};

std::optional<LocalDate> local_date(int64_t seconds) {
  const auto when = static_cast<std::time_t>(seconds);
  // Where time_t is narrower than 64 bits, the cast would truncate; the round trip detects that
  // and reports it as out of range.
  if (static_cast<int64_t>(when) != seconds) return std::nullopt;
  // localtime_r alone may keep a zone read earlier; the zone is read afresh for every rendering.
  ::tzset();
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) return std::nullopt;
  const int64_t year = static_cast<int64_t>(local.tm_year) + 1900;
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  return LocalDate{year, local.tm_mon + 1, local.tm_mday};
}

bool reserved_device_name(std::string_view base) {
  static constexpr std::array<std::string_view, 4> kNames = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view n : kNames) {
    if (base == n) return true;
  }
  // Only COM1–COM9 and LPT1–LPT9 match; "COM0" and "COM10" pass.
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

}  // namespace

NameParts split_name(std::string_view file_name) {
  // Without this case, rfind would find the dot at index 1 and split ".." into stem "." and an
  // empty extension.
  if (file_name == "..") return {file_name, std::nullopt};
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {file_name, std::nullopt};
  return {file_name.substr(0, dot), file_name.substr(dot + 1)};
}

std::string numbered_name(const NameParts& parts, int n) {
  // An empty extension keeps its dot, so "report." becomes "report (2).".
  const std::string extension = parts.extension ? "." + std::string(*parts.extension) : std::string();
  return fmt::format("{} ({}){}", parts.stem, n, extension);
}

std::string normalized_name(std::string_view text, char separator) {
  const std::string lower = model::to_lower(text);
  const auto* s = reinterpret_cast<const uint8_t*>(lower.data());
  const auto length = static_cast<int32_t>(lower.size());
  std::string out;
  bool separator_due = false;
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Ill-formed bytes are separators too, so they are dropped. A separator is written only before
    // a later run, never first or last: "__A  b__" gives "a_b".
    if (c < 0 || !is_alphanumeric(c)) {
      separator_due = true;
      continue;
    }
    if (separator_due && !out.empty()) out.push_back(separator);
    separator_due = false;
    // The run's own bytes from the lowered text are copied rather than re-encoding c.
    out.append(lower, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return out;
}

model::Status validate_filename(std::string_view name) {
  const auto refuse = [&] {
    return model::fail("The rename result is not a portable, visible filename: " + model::lossy_utf8(name));
  };
  // The 240 limit counts bytes, not characters.
  if (name.empty() || name.size() > 240) return refuse();
  if (name.starts_with('.') || name.ends_with(' ') || name.ends_with('.')) return refuse();
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) continue;  // ill-formed bytes stand for U+FFFD, which is allowed
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return refuse();
    if (c < 0x80 && std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
      return refuse();
    }
  }
  const std::string_view base = name.substr(0, name.find('.'));
  // The base ends at the first dot and is upper-cased first, so "con.txt" and "Nul.tar.gz" are
  // both refused.
  if (reserved_device_name(to_upper(model::lossy_utf8(base)))) return refuse();
  return {};
}

model::Result<std::string> render_name(std::string_view template_text, std::string_view source_path,
                                       const Fingerprint& fingerprint) {
  if (auto valid = model::validate_template(template_text); !valid) return std::unexpected(std::move(valid.error()));

  const std::optional<std::string_view> name = file_name(source_path);
  if (!name) return model::fail("Invalid filename.");
  const NameParts parts = split_name(*name);
  // The stem must be well-formed UTF-8 because the case and normalization tokens read it with ICU.
  if (!model::is_valid_utf8(parts.stem)) return model::fail("Invalid filename.");

  const std::optional<LocalDate> date = local_date(fingerprint.modified_seconds);
  if (!date) return model::fail("File modification date is out of range.");

  const auto token_value = [&](std::string_view token) -> std::optional<std::string> {
    if (token == "{name}") return std::string(parts.stem);
    if (token == "{name:lower}") return model::to_lower(parts.stem);
    if (token == "{name:upper}") return to_upper(parts.stem);
    if (token == "{name:snake}") return normalized_name(parts.stem, '_');
    if (token == "{name:kebab}") return normalized_name(parts.stem, '-');
    if (token == "{ext}") return parts.extension ? "." + std::string(*parts.extension) : std::string();
    if (token == "{year}") return fmt::format("{:04}", date->year);
    if (token == "{month}") return fmt::format("{:02}", date->month);
    if (token == "{day}") return fmt::format("{:02}", date->day);
    return std::nullopt;
  };

  // Every "{...}" without inner braces is a token once the template is valid; text around tokens is literal.
  std::string out;
  std::size_t pos = 0;
  std::size_t copied = 0;
  while ((pos = template_text.find('{', pos)) != std::string_view::npos) {
    const std::size_t brace = template_text.find_first_of("{}", pos + 1);
    if (brace == std::string_view::npos) break;
    // A second "{" before any "}" restarts the search there, so "{{name}" still renders "{name}".
    // An empty "{}" is skipped one byte on.
    if (template_text[brace] == '{' || brace == pos + 1) {
      pos = template_text[brace] == '{' ? brace : pos + 1;
      continue;
    }
    const std::string_view token = template_text.substr(pos, brace + 1 - pos);
    // An unknown token stays as literal text, because `copied` does not move past it.
    if (std::optional<std::string> value = token_value(token)) {
      out.append(template_text.substr(copied, pos - copied));
      out.append(*value);
      copied = brace + 1;
    }
    pos = brace + 1;
  }
  out.append(template_text.substr(copied));

  // The check comes after substitution because tokens can make a name invalid: "{ext}" alone gives
  // ".pdf", which starts with a dot and is refused.
  if (auto portable = validate_filename(out); !portable) return std::unexpected(std::move(portable.error()));
  return out;
}

}  // namespace files
