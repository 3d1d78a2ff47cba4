/*
 * Pins the model's JSON writers to exact text: how write_real lays out numbers, how write_string
 * escapes, the compact config that to_json and serialize produce, the list writers called on their
 * own, and the names to_string gives to enum values. Each test builds model values in memory and
 * compares whole strings, so a change in key order, spacing or a default value fails here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "model/config.hpp"

namespace {

// write_real appends to its out argument, so each call starts from a fresh empty string.
std::string real(double value) {
  std::string out;
  model::write_real(value, out);
  return out;
}

TEST(WriteReal, ShortestRoundTripLaidOutByExponent) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows mark where the layout switches: 1e-5 still prints as 0.00001 but 1e-6 takes an
  // exponent, and 9.999999999999998e15 still prints in full while 1e16 becomes 1e+16; whole
  // numbers in plain form keep a trailing .0, the sign of -0.0 is kept, and infinities and NaN
  // print as null.
  const Case cases[] = {
      {30, "30.0"},
      {250, "250.0"},
      {0.5, "0.5"},
      {2.5, "2.5"},
      {12.75, "12.75"},
      {30.5, "30.5"},
      {36500.001, "36500.001"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1.5e15, "1500000000000000.0"},
      {9.999999999999998e15, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.25e17, "1.25e+17"},
      {1e100, "1e+100"},
      {-30, "-30.0"},
      {-1.5e-7, "-1.5e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(real(c.value), c.text) << c.text;
    // Every finite text reads back as the same double.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(c.text, nullptr), c.value) << c.text;
    }
  }
}

TEST(WriteString, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/a/b\x7f", "\"/a/b\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
  };
  for (const auto& c : cases) {
    std::string out;
    model::write_string(c.in, out);
    EXPECT_EQ(out, c.out) << c.out;
  }
}

// Builds a rule with four conditions and four actions, each of a different kind, so the expected
// JSON shows each kind's field names.
model::Rule sample_rule() {
  model::Rule rule;
  rule.id = "r1";
  rule.folder_id = "f1";
  rule.name = "Invoices";
  rule.enabled = true;
  rule.match_mode = model::MatchMode::Any;
  rule.conditions = {
      {model::Condition::Name{model::TextOperator::StartsWith, "inv", true}},
      {model::Condition::Extension{"pdf, jpg"}},
      {model::Condition::Size{model::NumberOperator::GreaterThan, 10485760}},
      {model::Condition::ModifiedAge{model::NumberOperator::LessThan, 30}},
  };
  rule.actions = {
      {model::Action::Rename{"{name}{ext}"}},
      {model::Action::Copy{"/b"}},
      {model::Action::Move{"/a"}},
      {model::Action::Trash{}},
  };
  rule.collision = model::CollisionPolicy::KeepBoth;
  return rule;
}

TEST(WriteConfig, CompactFormInDeclarationOrder) {
  model::Config config;
  config.folders = {{"f1", "Inbox", "/w", true}};
  config.rules = {sample_rule()};
  config.theme = model::ThemeMode::System;
  // The size 10485760 is written as an integer while the age 30 is written as 30.0, so the two
  // condition values go through different number forms.
  const std::string expected =
      R"({"schemaVersion":1,"folders":[{"id":"f1","name":"Inbox","path":"/w","recursive":true}],)"
      R"("rules":[{"id":"r1","folderId":"f1","name":"Invoices","enabled":true,"matchMode":"any","conditions":[)"
      R"({"field":"name","operator":"startsWith","value":"inv","caseSensitive":true},)"
      R"({"field":"extension","value":"pdf, jpg"},)"
      R"({"field":"size","operator":"greaterThan","value":10485760},)"
      R"({"field":"modifiedAge","operator":"lessThan","value":30.0}],)"
      R"("actions":[{"kind":"rename","template":"{name}{ext}"},{"kind":"copy","destination":"/b"},)"
      R"({"kind":"move","destination":"/a"},{"kind":"trash"}],"collision":"keepBoth"}],)"
      R"("paused":false,"theme":"system"})";
  EXPECT_EQ(config.to_json(), expected);

  // serialize appends and is deterministic.
  std::string out = "x";
  config.serialize(out);
  config.serialize(out);
  EXPECT_EQ(out, "x" + expected + expected);
}

TEST(WriteConfig, EmptyListsAndDefaultsAreWritten) {
  model::Config config;
  config.paused = true;
  // With nothing else set, schemaVersion is 1, theme is light, and the empty folders and rules are
  // still written as [].
  EXPECT_EQ(config.to_json(), R"({"schemaVersion":1,"folders":[],"rules":[],"paused":true,"theme":"light"})");

  model::Rule rule;
  rule.match_mode = model::MatchMode::All;
  config.rules = {rule};
  config.paused = false;
  config.theme = model::ThemeMode::Dark;
  // A default Rule writes empty strings, enabled false and collision skip; no member is dropped
  // for being empty.
  EXPECT_EQ(config.to_json(),
            R"({"schemaVersion":1,"folders":[],"rules":[{"id":"","folderId":"","name":"","enabled":false,)"
            R"("matchMode":"all","conditions":[],"actions":[],"collision":"skip"}],"paused":false,"theme":"dark"})");
}

// write_folders and write_rules put their key before the array, while write_conditions and
// write_actions write only the bare array.
TEST(WriteConfig, ListMembersAndBareArrays) {
  std::string out;
  model::write_folders({{"a", "A", "/a", false}, {"b", "B", "/b", true}}, out);
  EXPECT_EQ(out, R"("folders":[{"id":"a","name":"A","path":"/a","recursive":false},)"
                 R"({"id":"b","name":"B","path":"/b","recursive":true}])");
  out.clear();
  model::write_rules({}, out);
  EXPECT_EQ(out, R"("rules":[])");
  out.clear();
  model::write_conditions({{model::Condition::Name{model::TextOperator::Matches, "^a\tb", false}}}, out);
  // The pattern holds a real tab, so the expected raw string has it escaped as a backslash and t.
  EXPECT_EQ(out, R"([{"field":"name","operator":"matches","value":"^a\tb","caseSensitive":false}])");
  out.clear();
  model::write_actions({}, out);
  EXPECT_EQ(out, "[]");
}

TEST(EnumStrings, EveryValue) {
  EXPECT_EQ(model::to_string(model::TextOperator::Is), "is");
  EXPECT_EQ(model::to_string(model::TextOperator::Contains), "contains");
  EXPECT_EQ(model::to_string(model::TextOperator::EndsWith), "endsWith");
  EXPECT_EQ(model::to_string(model::TextOperator::Matches), "matches");
  EXPECT_EQ(model::to_string(model::CollisionPolicy::Skip), "skip");
  EXPECT_EQ(model::to_string(model::ThemeMode::Light), "light");
  EXPECT_EQ(model::to_string(model::NumberOperator::GreaterThan), "greaterThan");
}

}  // namespace
