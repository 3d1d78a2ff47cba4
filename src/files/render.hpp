#pragma once
// Name rendering for rename actions, and the portability test for every name the system creates.
//
// Plain functions without shared state; render_name reads the process's local time zone (TZ included)
// at each call.

#include <optional>
#include <string>
#include <string_view>

#include "files/fingerprint.hpp"
#include "model/error.hpp"

namespace files {

// The new file name (a single name, not a path) for `template_text` applied to the file at `source_path`.
// Errors: model::validate_template's, "Invalid filename.", "File modification date is out of range.",
// and validate_filename's.
model::Result<std::string> render_name(std::string_view template_text, std::string_view source_path,
                                       const Fingerprint& fingerprint);

// Lower-cased alphanumeric runs joined by `separator` ("My Report (Final)" -> "my_report_final").
std::string normalized_name(std::string_view text, char separator);

// Success, or "The rename result is not a portable, visible filename: {name}".
model::Status validate_filename(std::string_view name);

// A file name split at its last "." ("archive.tar.gz" -> "archive.tar" and "gz"; ".profile" and ".." are
// all stem; "report." has the empty extension; "notes" has none).
struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};
NameParts split_name(std::string_view file_name);
// The name numbered n of a collision: "report (1).pdf" for report.pdf, "notes (1)" for notes.
std::string numbered_name(const NameParts& parts, int n);

}  // namespace files
