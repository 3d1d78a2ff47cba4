/*
 * Checks the rename-template renderer and its helpers against tables of expected results.
 * render_name turns a template, a file path and a fingerprint's modification time into a filename.
 * normalized_name reduces text to separator-joined alphanumeric runs, validate_filename refuses
 * names that are not portable and visible, and split_name divides a name into stem and extension.
 * Cases that render dates first fix the process time zone with ZoneScope, so the expected text
 * does not depend on the host. Each failure is checked by its full error chain.
 */
#include "files/render.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

namespace {

// Sets the process's time zone for one test and restores it afterwards.
class ZoneScope {
 public:
  // tzset makes the C library reread TZ, so local-time conversions after the constructor see the
  // new zone.
  explicit ZoneScope(const char* zone) {
    // A null getenv result leaves saved_ empty, which the destructor reads as "TZ was unset" and
    // removes the variable instead of setting it to an empty string.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Holds a copy because the string getenv returns may be overwritten by the later setenv call.
  std::optional<std::string> saved_;
};

// Only the seconds vary between tests; the other fingerprint fields are fixed values.
files::Fingerprint modified_at(int64_t seconds) { return {1, seconds, 0, "id"}; }

constexpr int64_t kMarch5Noon2024 = 1'709'640'000;  // 2024-03-05T12:00:00Z

// In UTC, kMarch5Noon2024 renders as 2024-03-05 for the date row.
TEST(RenderName, Templates) {
  ZoneScope utc("UTC0");
  // Worked row: "My Report (Final).PDF" with "{name:snake}{ext}" gives "my_report_final.PDF",
  // because the stem is normalized while {ext} restores the dot and the extension in its original
  // case. "archive.tar.gz" splits at its last dot, so its stem is "archive.tar" and kebab gives
  // "archive-tar.gz". "notes" has no extension, so {ext} renders empty.
  const struct {
    const char* template_text;
    const char* file;
    const char* expected;
  } cases[] = {
      {"{name:snake}{ext}", "My Report (Final).PDF", "my_report_final.PDF"},
      {"{name}{ext}", "archive.tar.gz", "archive.tar.gz"},
      {"{name:kebab}{ext}", "archive.tar.gz", "archive-tar.gz"},
      {"{name:upper}{ext}",
       "stra\xc3\x9f"
       "e.txt",
       "STRASSE.txt"},
      {"{name:lower}{ext}", "\xc3\x89T\xc3\x89.TXT", "\xc3\xa9t\xc3\xa9.TXT"},
      {"{year}-{month}-{day} {name}{ext}", "notes.txt", "2024-03-05 notes.txt"},
      {"{name} (copy){ext}", "notes", "notes (copy)"},
      {"fixed name.txt", "anything.pdf", "fixed name.txt"},
      {"{name:lower}", ".Profile", ".profile"},
  };
  for (const auto& c : cases) {
    auto name = files::render_name(c.template_text, std::string("/w/") + c.file, modified_at(kMarch5Noon2024));
    // ".Profile" has no extension, so the whole name is lowered to ".profile" and then refused by
    // the filename check.
    if (std::string_view(c.file) == ".Profile") {
      // The whole hidden name is the stem, and a hidden result is refused.
      ASSERT_FALSE(name);
      EXPECT_EQ(name.error().chain(), "The rename result is not a portable, visible filename: .profile");
      continue;
    }
    // The streamed message is only evaluated when the assertion fails, so error() is never read
    // from a successful result.
    ASSERT_TRUE(name) << c.template_text << " on " << c.file << ": " << name.error().chain();
    EXPECT_EQ(*name, c.expected) << c.template_text << " on " << c.file;
  }
}

// Date tokens follow local time at the file's instant: 23:30 UTC on December 31 is 00:30 on
// January 1 in a zone one hour east, giving "20240101", while UTC keeps "20231231".
TEST(RenderName, DateTokensUseTheLocalZoneAtThatInstant) {
  const int64_t new_years_eve = 1'704'065'400;  // 2023-12-31T23:30:00Z
  {
    ZoneScope ahead("XXX-1");  // one hour ahead of UTC
    EXPECT_EQ(files::render_name("{year}{month}{day}", "/w/a", modified_at(new_years_eve)).value(), "20240101");
  }
  {
    ZoneScope utc("UTC0");
    EXPECT_EQ(files::render_name("{year}{month}{day}", "/w/a", modified_at(new_years_eve)).value(), "20231231");
    // The year is padded to four digits, so year 1 renders as "0001".
    EXPECT_EQ(files::render_name("{year}", "/w/a", modified_at(-62'135'596'800 + 86400)).value(), "0001");
    // Rendering the same input twice yields equal results.
    EXPECT_EQ(files::render_name("{name}", "/w/a", modified_at(new_years_eve)),
              files::render_name("{name}", "/w/a", modified_at(new_years_eve)));
  }
}

// "!!!.txt" snake-normalizes to an empty stem, leaving the hidden name ".txt"; "(--).txt" without
// {ext} leaves nothing at all. The int64 maximum fails even with a "{name}" template, so the date
// is converted whether or not the template uses it.
TEST(RenderName, Errors) {
  ZoneScope utc("UTC0");
  const struct {
    const char* template_text;
    std::string path;
    int64_t modified;
    const char* chain;
  } cases[] = {
      {"{name:snake}{ext}", "/w/!!!.txt", 0, "The rename result is not a portable, visible filename: .txt"},
      {"{name:snake}", "/w/(--).txt", 0, "The rename result is not a portable, visible filename: "},
      {"{name}{ext}", "/w/notes.", 0, "The rename result is not a portable, visible filename: notes."},
      {"{name}", "/", 0, "Invalid filename."},
      {"{name}", "/w/..", 0, "Invalid filename."},
      {"{name}", "/w/\xff.txt", 0, "Invalid filename."},
      {"{name}", "/w/a", std::numeric_limits<int64_t>::max(), "File modification date is out of range."},
      {"a/b", "/w/a", 0, "Rename templates must produce a filename, not a path."},
  };
  for (const auto& c : cases) {
    auto name = files::render_name(c.template_text, c.path, modified_at(c.modified));
    ASSERT_FALSE(name) << c.template_text << " on " << c.path;
    EXPECT_EQ(name.error().chain(), c.chain) << c.template_text << " on " << c.path;
  }
}

// Runs of letters and digits, including non-ASCII ones, are lowered and joined by a single
// separator, with leading and trailing punctuation dropped: "2024--Q1__notes" gives
// "2024_q1_notes", and "!!!" gives an empty string.
TEST(NormalizedName, KeepsAlphanumericRunsJoinedBySeparators) {
  const struct {
    const char* text;
    char separator;
    const char* expected;
  } cases[] = {
      {"My Report (Final)", '_', "my_report_final"},
      {"My Report (Final)", '-', "my-report-final"},
      {"2024--Q1__notes", '_', "2024_q1_notes"},
      {"\xc3\x9cn\xc3\xaf"
       "code Title",
       '_',
       "\xc3\xbcn\xc3\xaf"
       "code_title"},
      {"  --leading and trailing--  ", '_', "leading_and_trailing"},
      {"!!!", '_', ""},
      {"\xe6\x97\xa5\xe6\x9c\xac \xe3\x83\x86\xe3\x82\xad", '-', "\xe6\x97\xa5\xe6\x9c\xac-\xe3\x83\x86\xe3\x82\xad"},
      {"a\xc2\xbd"
       "b",
       '_',
       "a\xc2\xbd"
       "b"},  // a vulgar fraction is numeric
  };
  for (const auto& c : cases) EXPECT_EQ(files::normalized_name(c.text, c.separator), c.expected) << c.text;
}

// 240 bytes is the longest accepted name. A leading space is allowed, a trailing space or dot is
// not. Reserved device names are refused in any case and when followed by a dot and more, but
// COM0, CONSOLE and "con-notes.txt" pass.
TEST(ValidateFilename, PortableVisibleNames) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {std::string(240, 'a'), true},
      {std::string(241, 'a'), false},
      {"", false},
      {" leading space", true},
      {"trailing space ", false},
      {"trailing dot.", false},
      {".hidden", false},
      {"a:b", false},
      {"a*b", false},
      {"a|b", false},
      {"a\\b", false},
      {"tab\there", false},
      {"del\x7f", false},
      {"c1\xc2\x85", false},
      {"\xc2\xa0nbsp", true},
      {"con.txt", false},
      {"Aux.tar.gz", false},
      {"lpt3", false},
      {"NUL", false},
      {"COM0", true},
      {"CONSOLE", true},
      {"con-notes.txt", true},
      {"com9.log", false},
      {"report (1).pdf", true},
  };
  for (const auto& c : cases) {
    auto result = files::validate_filename(c.name);
    EXPECT_EQ(result.has_value(), c.ok) << c.name;
    if (!result) {
      // The refused name is quoted verbatim at the end of the message.
      EXPECT_EQ(result.error().chain(), "The rename result is not a portable, visible filename: " + c.name);
    }
  }
}

// Splits at the last dot. A name whose only dot leads it, or "..", has no extension; "report." has
// an empty extension, which differs from nullopt.
TEST(SplitName, StemAndExtension) {
  const struct {
    const char* name;
    const char* stem;
    std::optional<std::string_view> extension;
  } cases[] = {
      {"archive.tar.gz", "archive.tar", "gz"},
      {"notes", "notes", std::nullopt},
      {".profile", ".profile", std::nullopt},
      {"report.", "report", ""},
      {"..", "..", std::nullopt},
      {"a.b", "a", "b"},
  };
  for (const auto& c : cases) {
    const files::NameParts parts = files::split_name(c.name);
    EXPECT_EQ(parts.stem, c.stem) << c.name;
    EXPECT_EQ(parts.extension, c.extension) << c.name;
  }
}

}  // namespace
