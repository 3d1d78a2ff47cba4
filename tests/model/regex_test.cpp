#include "model/regex.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(NameExpression, CaseAndUnanchoredSearch) {
  struct Case {
    const char* pattern;
    bool case_sensitive;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"^inv", false, "INV-7.pdf", true},
      {"^inv", true, "INV-7.pdf", false},
      {"pdf", false, "mypdfs.txt", true},
      {"^pdf$", false, "mypdfs.txt", false},
      // Unicode letters fold without the case flag.
      {"\xc3\xa9t\xc3\xa9", false, "\xc3\x89T\xc3\x89.txt", true},
      {"^\\p{L}+\\.txt$", false, "\xc3\xa9t\xc3\xa9.txt", true},
      // RE2's Perl shorthands are ASCII-only: \w does not take "é", \d does not take "٣".
      {"^\\w+$", false, "\xc3\xa9t\xc3\xa9", false},
      {"\\d", false, "\xd9\xa3", false},
      {"\\p{Nd}", false, "\xd9\xa3", true},
      // The dot is one code point, not one byte.
      {"^.$", false, "\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    auto expression = model::compile_name_expression(c.pattern, c.case_sensitive);
    ASSERT_TRUE(expression.has_value()) << c.pattern << ": " << expression.error().chain();
    EXPECT_EQ(re2::RE2::PartialMatch(c.name, **expression), c.matches) << c.pattern << " on " << c.name;
  }
}

TEST(NameExpression, SyntaxErrorIsTheCompilersMessage) {
  auto expression = model::compile_name_expression("inv(", false);
  ASSERT_FALSE(expression.has_value());
  EXPECT_EQ(expression.error().messages().size(), 1u);
  EXPECT_EQ(expression.error().message(), "missing ): inv(");
}

// A run of n literal bytes compiles to n instructions plus four of framing.
std::string literal_run(int n) {
  std::string pattern;
  for (; n >= 1000; n -= 1000) pattern += "x{1000}";
  if (n > 0) pattern += "x{" + std::to_string(n) + "}";
  return pattern;
}

TEST(NameExpression, CompiledSizeLimitIsOneMebibyte) {
  constexpr int kInstructions = static_cast<int>(model::kNameExpressionMaxBytes / 8);
  auto largest = model::compile_name_expression(literal_run(kInstructions - 4), true);
  ASSERT_TRUE(largest.has_value()) << largest.error().chain();
  EXPECT_EQ((*largest)->ProgramSize(), kInstructions);

  auto too_large = model::compile_name_expression(literal_run(kInstructions - 3), true);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().message(), "pattern too large - compile failed (compiled size limit 1048576 bytes)");

  // Case folding doubles a letter class; the limit applies to the program actually compiled.
  std::string classes;
  for (int i = 0; i < 70; ++i) classes += "[a-z]{1000}";
  EXPECT_TRUE(model::compile_name_expression(classes, true).has_value());
  auto folded = model::compile_name_expression(classes, false);
  ASSERT_FALSE(folded.has_value());
  EXPECT_EQ(folded.error().message(), too_large.error().message());
}

TEST(NameExpression, EachPatternAndFlagIsCompiledOnce) {
  auto first = model::compile_name_expression("^kept-[0-9]+$", false);
  auto again = model::compile_name_expression("^kept-[0-9]+$", false);
  auto sensitive = model::compile_name_expression("^kept-[0-9]+$", true);
  ASSERT_TRUE(first && again && sensitive);
  EXPECT_EQ(first->get(), again->get());
  EXPECT_NE(first->get(), sensitive->get());
  EXPECT_TRUE(re2::RE2::FullMatch("KEPT-7", **again));
  EXPECT_FALSE(re2::RE2::FullMatch("KEPT-7", **sensitive));

  // A large expression, as a bundle of many rules may carry in every condition, is compiled once too.
  auto heavy = model::compile_name_expression(".{1,1000}", false);
  ASSERT_TRUE(heavy.has_value()) << heavy.error().chain();
  EXPECT_EQ(model::compile_name_expression(".{1,1000}", false)->get(), heavy->get());

  // A refusal stays the same refusal, with the same message, however often it is asked for.
  for (int i = 0; i < 2; ++i) {
    auto refused = model::compile_name_expression("kept(", false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "missing ): kept(");
  }
}

TEST(NameExpression, TheLeastRecentlyUsedGoPastTheBound) {
  auto pattern = [](size_t i) { return "^bound-" + std::to_string(i) + "$"; };
  auto oldest = model::compile_name_expression(pattern(0), true);
  auto used = model::compile_name_expression(pattern(1), true);
  ASSERT_TRUE(oldest && used);
  // As many new patterns as the cache holds, with pattern 1 used again now and then: whatever was
  // kept before, pattern 0 among it, has gone, and pattern 1 has stayed.
  for (size_t i = 2; i < model::kNameExpressionCacheEntries + 2; ++i) {
    if (i % 16 == 0) {
      ASSERT_EQ(model::compile_name_expression(pattern(1), true)->get(), used->get());
    }
    ASSERT_TRUE(model::compile_name_expression(pattern(i), true));
  }
  EXPECT_EQ(model::compile_name_expression(pattern(1), true)->get(), used->get());
  auto recompiled = model::compile_name_expression(pattern(0), true);
  ASSERT_TRUE(recompiled);
  EXPECT_NE(recompiled->get(), oldest->get());
  EXPECT_TRUE(re2::RE2::FullMatch("bound-0", **recompiled));
}

TEST(NameExpression, ThreadsShareTheCompiledExpression) {
  std::vector<std::thread> threads;
  std::vector<const re2::RE2*> seen(8, nullptr);
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < 200; ++i) {
        auto expression = model::compile_name_expression("shared-[a-z]+", false);
        if (!expression || !re2::RE2::PartialMatch("x-SHARED-abc", **expression)) return;
        seen[t] = expression->get();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto* expression : seen) EXPECT_EQ(expression, seen.front());
}

}  // namespace
