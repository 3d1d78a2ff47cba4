#pragma once
// The name endings of files that other programs are still writing (downloads, editors' temporary
// copies). The scan passes over every name that ends, in lower case, with one of them, whatever the
// file's age. The rule editor of the web UI reads this list from this file when it is built, to warn
// about a rule whose condition can only match such names; keep it one quoted ending per line.

#include <array>
#include <string_view>

namespace files {

inline constexpr std::array<std::string_view, 6> kUnfinishedSuffixes = {
    // unfinished-suffixes:begin
    ".part", ".partial", ".crdownload", ".download", ".tmp", ".temp",
    // unfinished-suffixes:end
};

}  // namespace files
