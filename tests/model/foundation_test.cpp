#include <gtest/gtest.h>

#include "model/error.hpp"
#include "model/text.hpp"
#include "model/time.hpp"

#include <cerrno>

namespace {

TEST(Error, ChainJoinsOutermostFirst) {
  model::Error e = model::Error::from_errno("Cannot inspect /a/b", ENOENT).context("Scan failed.");
  EXPECT_EQ(e.message(), "Scan failed.");
  EXPECT_EQ(e.chain(), "Scan failed: Cannot inspect /a/b: No such file or directory");
  EXPECT_EQ(e.messages().size(), 3u);
  // The last message keeps its full stop, and an ellipsis stays whole.
  EXPECT_EQ(model::Error("disk full.").context("Waiting...").chain(), "Waiting...: disk full.");
  EXPECT_EQ(model::Error("gone").context("Cannot inspect /a/.").chain(), "Cannot inspect /a/.: gone");
}

struct TimeCase {
  int64_t seconds;
  uint32_t nanos;
  const char* text;
};

TEST(Time, Rfc3339FractionRule) {
  const TimeCase cases[] = {
      {1740823200, 0, "2025-03-01T10:00:00+00:00"},
      {1740823200, 500'000'000, "2025-03-01T10:00:00.500+00:00"},
      {1740823200, 1'000, "2025-03-01T10:00:00.000001+00:00"},
      {1740823200, 123'456'789, "2025-03-01T10:00:00.123456789+00:00"},
      {0, 0, "1970-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(model::rfc3339_utc(c.seconds, c.nanos), c.text) << c.text;
}

TEST(Text, LossyUtf8ReplacesMaximalSubparts) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // A truncated three-byte sequence is one maximal subpart.
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
      // A surrogate encoding is ill-formed byte by byte after the lead.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model::lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(model::is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, LowerUsesFullDefaultMapping) {
  EXPECT_EQ(model::to_lower("/Users/ANN"), "/users/ann");
  // Final capital sigma becomes final small sigma; an inner one does not.
  EXPECT_EQ(model::to_lower("ΟΔΟΣ"), "οδος");
  // U+0130 lowers to i followed by U+0307.
  EXPECT_EQ(model::to_lower("\xC4\xB0"), "i\xCC\x87");
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(model::trim_ws(" \t\xE2\x80\x83x y\xC2\xA0\n"), "x y");
  EXPECT_TRUE(model::is_blank("   "));
  EXPECT_FALSE(model::is_blank(" a "));
}

}  // namespace
