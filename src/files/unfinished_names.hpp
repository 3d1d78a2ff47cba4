#pragma once
// The names of files that other programs are still writing (downloads, editors' temporary copies
// and drafts). The scan passes over every name that ends, in lower case, with one of the endings,
// or that begins and ends with one of the wrapping pairs around at least one character, whatever
// the file's age. The rule editor of the web UI reads both lists from this file when it is built,
// to warn about a rule whose condition can only match such names; keep one quoted ending per line
// of the first list and one pair in braces per line of the second.

#include <array>
#include <string_view>

namespace files {

inline constexpr std::array<std::string_view, 6> kUnfinishedSuffixes = {
    // unfinished-suffixes:begin
    ".part", ".partial", ".crdownload", ".download", ".tmp", ".temp",
    // unfinished-suffixes:end
};

struct UnfinishedWrap {
  std::string_view prefix;
  std::string_view suffix;
};

inline constexpr std::array<UnfinishedWrap, 1> kUnfinishedWraps = {{
    // unfinished-wraps:begin
    // Emacs's auto-save draft "#NAME#" of a buffer with unsaved changes, rewritten every few
    // hundred keystrokes and removed by the next save (left by a crash, for recovery).
    {"#", "#"},
    // unfinished-wraps:end
}};

}  // namespace files
