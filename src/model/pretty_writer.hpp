#pragma once
// Writers of the rule bundle: compact, and the pretty layout of bundle files. Both are built
// on the compact writers of config.hpp, so string escapes, number forms and key order are the
// same in every form. Plain functions without state; any thread may call them; they never fail.

#include <string>
#include <string_view>

#include "model/config.hpp"

namespace model {

// Appends the compact JSON of a bundle: format, schemaVersion, exportedAt, folders, rules.
void write_bundle(const RuleBundle& bundle, std::string& out);

// Lays compact JSON written by this module's writers out in the pretty layout: every member
// and element on its own line, two spaces of indentation per level, "key": value, closing
// brackets on their own line, empty arrays and objects as "[]" and "{}", no final newline.
// The input must be compact (no white space between tokens); string literals are copied as
// they stand.
std::string pretty_json(std::string_view compact);

// The bundle file's text: the compact form laid out by pretty_json.
std::string write_bundle_pretty(const RuleBundle& bundle);

}  // namespace model
