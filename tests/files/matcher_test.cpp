/*
 * Checks that a Matcher built from a rule decides whether a file's name, extension, size and
 * modification age fit the rule's conditions. Each test builds a Rule and turns it into a Matcher
 * with create, which compiles Matches expressions and can fail. It then calls matches with a path,
 * a Fingerprint and a fixed current time. Paths are given under /w/ so that only their last
 * component is tested as the name. The tests also cover how All and Any stop at the deciding
 * condition, and which errors come back for bad filenames and expressions.
 */
#include "files/matcher.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "model/regex.hpp"

namespace {

using model::Condition;
using std::chrono::seconds;
using std::chrono::system_clock;

// A fixed current time in whole seconds, so that the ages below come out exact. print uses it as
// the default modification time, which gives an age of zero.
constexpr int64_t kNow = 1'750'000'000;
const system_clock::time_point now{seconds(kNow)};

// Only the first two fields vary in these tests: the length in bytes and the modification time in
// seconds. The rest stay fixed.
files::Fingerprint print(uint64_t length = 10, int64_t modified = kNow) { return {length, modified, 0, "id"}; }

model::Rule rule_of(std::vector<Condition> conditions, model::MatchMode mode = model::MatchMode::All) {
  model::Rule rule;
  rule.conditions = std::move(conditions);
  rule.match_mode = mode;
  return rule;
}

// Builds a one-condition rule and tests path against it at now. A failure to build or to match is
// recorded as a test failure and then counted as no match, so a row that expects false still fails
// visibly on an error.
bool test(const Condition& condition, const std::string& path, const files::Fingerprint& fp = print()) {
  auto matcher = files::Matcher::create(rule_of({condition}));
  EXPECT_TRUE(matcher) << matcher.error().chain();
  auto result = matcher->matches(path, fp, now);
  EXPECT_TRUE(result) << result.error().chain();
  return result.value_or(false);
}

// Name conditions ignore case unless asked otherwise, and most rows below rely on that.
Condition name(model::TextOperator op, std::string value, bool case_sensitive = false) {
  return {Condition::Name{op, std::move(value), case_sensitive}};
}

TEST(Matcher, NameOperators) {
  using enum model::TextOperator;
  const struct {
    model::TextOperator op;
    const char* value;
    bool case_sensitive;
    const char* file;
    bool expected;
  } cases[] = {
      {Contains, "invoice", false, "Invoice-2024.PDF", true},
      {Contains, "invoice", true, "Invoice-2024.PDF", false},
      {Contains, "", true, "anything", true},
      {Is, "REPORT.PDF", false, "report.pdf", true},
      {Is, "report", false, "report.pdf", false},
      {StartsWith, "inv", false, "INV-7.pdf", true},
      {StartsWith, "7", false, "INV-7.pdf", false},
      {EndsWith, ".PDF", false, "a.pdf", true},
      {EndsWith, ".PDF", true, "a.pdf", false},
      {Is, "\xc3\x89T\xc3\x89.TXT", false, "\xc3\xa9t\xc3\xa9.txt", true},  // full Unicode lower-casing
      {Matches, "^inv", false, "INV-7.pdf", true},
      {Matches, "^inv", true, "INV-7.pdf", false},
      {Matches, "pdf", false, "mypdfs.txt", true},  // unanchored
      {Matches, "^\\pL+\\.TXT$", false, "\xc3\xa9t\xc3\xa9.txt", true},
      {Matches, "\xc3\x89T\xc3\x89", false, "\xc3\xa9t\xc3\xa9.txt", true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // The /w/ prefix makes c.file the last path component, which is what name conditions look at.
    EXPECT_EQ(test(name(c.op, c.value, c.case_sensitive), std::string("/w/") + c.file), c.expected)
        << "row " << i << ": " << c.value << " on " << c.file;
  }
}

TEST(Matcher, ExtensionLists) {
  const struct {
    const char* list;
    const char* file;
    bool expected;
  } cases[] = {
      {" .PDF, jpg ,..png", "a.pdf", true},   {" .PDF, jpg ,..png", "b.JPG", true},
      {" .PDF, jpg ,..png", "c.png", true},   {" .PDF, jpg ,..png", "pdf", false},
      {" .PDF, jpg ,..png", "a.pdfx", false}, {"gz", "backup.tar.gz", true},
      {"tar.gz", "backup.tar.gz", true},      {"tar.gz", "backup.gz", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test({Condition::Extension{c.list}}, std::string("/w/") + c.file), c.expected)
        << c.list << " on " << c.file;
  }
}

// Both operators are strict, and age is counted in days of 86400 seconds. A file modified exactly
// 30 * 86400 seconds before now is not older than 30 days, but one second more is. Half a day is
// 43200 seconds, so an age of 43199 is less than 0.5. A modification time in the future gives a
// negative age, which is less than 1 and not greater than 0.
TEST(Matcher, NumberFormsAreStrict) {
  using enum model::NumberOperator;
  const struct {
    Condition condition;
    files::Fingerprint fp;
    bool expected;
  } cases[] = {
      {{Condition::Size{GreaterThan, 10}}, print(10), false},
      {{Condition::Size{LessThan, 10}}, print(10), false},
      {{Condition::Size{GreaterThan, 10}}, print(11), true},
      {{Condition::Size{LessThan, 10}}, print(9), true},
      {{Condition::ModifiedAge{GreaterThan, 30}}, print(1, kNow - 30 * 86400), false},
      {{Condition::ModifiedAge{GreaterThan, 30}}, print(1, kNow - 30 * 86400 - 1), true},
      {{Condition::ModifiedAge{LessThan, 0.5}}, print(1, kNow - 43199), true},
      {{Condition::ModifiedAge{LessThan, 1}}, print(1, kNow + 3600), true},  // in the future: negative age
      {{Condition::ModifiedAge{GreaterThan, 0}}, print(1, kNow + 3600), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(test(cases[i].condition, "/w/f", cases[i].fp), cases[i].expected) << "row " << i;
  }
}

// The current time is cut to whole seconds. At now plus 999 ms, a file exactly 30 days old is
// still not older than 30 days, while a fractional count would put its age just over 30.
TEST(Matcher, NanosecondsOfTheCurrentTimeDoNotCount) {
  auto matcher = files::Matcher::create(rule_of({{Condition::ModifiedAge{model::NumberOperator::GreaterThan, 30}}}));
  ASSERT_TRUE(matcher);
  const auto late = now + std::chrono::milliseconds(999);
  EXPECT_FALSE(matcher->matches("/w/f", print(1, kNow - 30 * 86400), late).value());
}

// With All, the first false condition decides the result; with Any, the first true one does.
TEST(Matcher, ModesDecideAtTheFirstDecidingCondition) {
  const Condition yes = name(model::TextOperator::Contains, "a");
  const Condition no = name(model::TextOperator::Contains, "zzz");
  // Testing this condition fails, so reaching it shows that the test went on.
  files::CompiledCondition broken{name(model::TextOperator::Matches, "x"), nullptr};

  const struct {
    model::MatchMode mode;
    std::vector<Condition> conditions;
    bool expected;
  } cases[] = {
      {model::MatchMode::All, {yes, yes}, true},
      {model::MatchMode::All, {yes, no}, false},
      {model::MatchMode::Any, {no, yes}, true},
      {model::MatchMode::Any, {no, no}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto matcher = files::Matcher::create(rule_of(cases[i].conditions, cases[i].mode));
    ASSERT_TRUE(matcher);
    EXPECT_EQ(matcher->matches("/w/a.txt", print(), now).value(), cases[i].expected) << "row " << i;
    // A deciding condition ends the test before the broken one is reached.
    if (cases[i].expected == (cases[i].mode == model::MatchMode::Any)) {
      // Only rows decided before the last condition get the broken one appended: All with a false
      // result and Any with a true one. If the broken condition were reached, matches would return
      // an error instead of the expected answer.
      matcher->conditions.push_back(broken);
      EXPECT_EQ(matcher->matches("/w/a.txt", print(), now).value(), cases[i].expected) << "row " << i;
    }
  }
}

TEST(Matcher, ReportsFilenameAndExpressionErrors) {
  auto matcher = files::Matcher::create(rule_of({name(model::TextOperator::Contains, "a")}));
  ASSERT_TRUE(matcher);
  // None of these paths has a usable last component: a parent reference, the root alone and an
  // empty string.
  for (const char* path : {"/w/..", "/", ""}) {
    auto result = matcher->matches(path, print(), now);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().chain(), "Invalid filename.") << path;
  }
  EXPECT_TRUE(matcher->matches("/w/a/", print(), now).value());  // the name of /w/a/ is a
  // A last component that is not valid UTF-8 is refused as well; its error text is not checked.
  EXPECT_FALSE(matcher->matches("/w/\xff", print(), now));

  files::Matcher hand_built;
  // A Matches condition whose compiled expression is null makes matches fail with its own message
  // instead of matching.
  hand_built.conditions.push_back({name(model::TextOperator::Matches, "x"), nullptr});
  auto missing = hand_built.matches("/w/x", print(), now);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "Missing compiled filename expression.");
}

TEST(Matcher, CompileFailureIsTheCompilersOwnError) {
  // The Contains value ( is plain text and compiles nothing, so only the Matches condition can
  // fail. create returns that compiler error unchanged, not wrapped in another message.
  auto matcher = files::Matcher::create(
      rule_of({name(model::TextOperator::Contains, "("), name(model::TextOperator::Matches, "(unclosed")}));
  ASSERT_FALSE(matcher);
  EXPECT_EQ(matcher.error(), model::compile_name_expression("(unclosed", false).error());
}

}  // namespace
