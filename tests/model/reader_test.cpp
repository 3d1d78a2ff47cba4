/*
 * Tests the strict readers for configurations, rule bundles and single rules. Config and
 * RuleBundle read from text or bytes and add a "line N column M" suffix to a failure. All three
 * also read from an already-parsed nlohmann::json value, and then report without a position. Small
 * builders splice fragments into a known-good configuration, so each case changes one member.
 * text_error and text_outcome turn a result into "ok" or its message, the latter trimming the
 * position. Cases cover object and array record forms, strict and duplicate keys, number ranges,
 * tagged variants, string escapes and nesting depth. Round trips check that written records read
 * back equal and rewrite to the same bytes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "model/config.hpp"
#include "model/pretty_writer.hpp"

namespace {

using model::Action;
using model::Condition;
using model::Config;
using model::Rule;
using model::RuleBundle;
using testing::StartsWith;

// The one folder every builder configuration holds. Its id f1 is the folderId that rule_json uses,
// so rules always point at an existing folder.
constexpr std::string_view kFolder = R"({"id":"f1","name":"Downloads","path":"/home/u/Downloads","recursive":false})";

// A rule with the given members in place of its conditions and actions lists.
std::string rule_json(std::string_view conditions, std::string_view actions) {
  // matchMode "any" and collision "keepBoth" are fixed here. Later tests find and replace these
  // exact substrings (and "name":"PDFs", "enabled":true), so changing their spelling breaks those
  // lookups.
  return R"({"id":"r1","folderId":"f1","name":"PDFs","enabled":true,"matchMode":"any","conditions":)" +
         std::string(conditions) + R"(,"actions":)" + std::string(actions) + R"(,"collision":"keepBoth"})";
}

std::string config_json(std::string_view rules) {
  // Every top-level key is present, with paused true and theme system, so a case can fail only
  // through what it inserts.
  return R"({"schemaVersion":1,"folders":[)" + std::string(kFolder) + R"(],"rules":)" + std::string(rules) +
         R"(,"paused":true,"theme":"system"})";
}

std::string with_condition(std::string_view condition) {
  // One rule whose only condition is the given one and whose only action is trash.
  return config_json("[" + rule_json("[" + std::string(condition) + "]", R"([{"kind":"trash"}])") + "]");
}

std::string with_action(std::string_view action) {
  // One rule whose only action is the given one, paired with a plain extension condition.
  return config_json("[" + rule_json(R"([{"field":"extension","value":"pdf"}])", "[" + std::string(action) + "]") +
                     "]");
}

// The reader's message, or "ok".
std::string text_error(std::string_view text) {
  auto config = Config::read_text(text);
  return config ? "ok" : config.error().message();
}

// The reader's message without its position, or "ok"; a message that lacks a position is marked.
std::string text_outcome(std::string_view text) {
  const std::string message = text_error(text);
  if (message == "ok") return message;
  const size_t at = message.rfind(" at line ");
  // A text error without a position is marked rather than passed through, so a case can't match
  // while the reader silently omits the position.
  if (at == std::string::npos) return message + " <no position>";
  return message.substr(0, at);
}

std::string bytes_error(std::string_view bytes) {
  auto bundle = RuleBundle::read_bytes(bytes);
  return bundle ? "ok" : bundle.error().message();
}

std::string rule_value_error(std::string_view text) {
  // nlohmann::json::parse throws on malformed text, so callers pass well-formed JSON only. Any
  // message comes from Rule::read_value and has no position.
  auto rule = Rule::read_value(nlohmann::json::parse(text));
  return rule ? "ok" : rule.error().message();
}

Rule full_rule() {
  // The record every full-form case must read to: one condition of each field and one action of
  // each kind, matching kFullConditions and kFullActions member for member.
  Rule rule;
  rule.id = "r1";
  rule.folder_id = "f1";
  rule.name = "PDFs";
  rule.enabled = true;
  rule.match_mode = model::MatchMode::Any;
  rule.conditions = {
      {Condition::Name{model::TextOperator::StartsWith, "inv", true}},
      {Condition::Extension{"pdf,doc"}},
      {Condition::Size{model::NumberOperator::GreaterThan, 10485760}},
      {Condition::ModifiedAge{model::NumberOperator::LessThan, 0.5}},
  };
  rule.actions = {{Action::Move{"/a"}}, {Action::Copy{"/b"}}, {Action::Rename{"{name}"}}, {Action::Trash{}}};
  rule.collision = model::CollisionPolicy::KeepBoth;
  return rule;
}

// Must stay in step with full_rule. The extension condition carries only a value, while name
// carries operator, value and caseSensitive.
constexpr std::string_view kFullConditions =
    R"([{"field":"name","operator":"startsWith","value":"inv","caseSensitive":true},)"
    R"({"field":"extension","value":"pdf,doc"},{"field":"size","operator":"greaterThan","value":10485760},)"
    R"({"field":"modifiedAge","operator":"lessThan","value":0.5}])";
constexpr std::string_view kFullActions = R"([{"kind":"move","destination":"/a"},{"kind":"copy","destination":"/b"},)"
                                          R"({"kind":"rename","template":"{name}"},{"kind":"trash"}])";

TEST(ReadConfig, ObjectFormWithEveryKindReadsWholeRecord) {
  const std::string text = config_json("[" + rule_json(kFullConditions, kFullActions) + "]");
  auto config = Config::read_text(text);
  ASSERT_TRUE(config) << config.error().message();
  Config expected;
  expected.schema_version = 1;
  expected.folders = {{"f1", "Downloads", "/home/u/Downloads", false}};
  expected.rules = {full_rule()};
  expected.paused = true;
  expected.theme = model::ThemeMode::System;
  // The whole record is compared with operator==, so any member read wrongly or left at its
  // default fails here.
  EXPECT_EQ(*config, expected);

  // The command bridge's value gives the same record.
  auto from_value = Config::read_value(nlohmann::json::parse(text));
  ASSERT_TRUE(from_value) << from_value.error().message();
  EXPECT_EQ(*from_value, expected);
}

TEST(ReadConfig, ArrayFormsReadLikeObjects) {
  // In array form each record is a positional list in declaration order. The configuration's five
  // elements are schemaVersion, folders, rules, paused and theme. A variant leads with its tag, so
  // trash is a one-element list.
  const std::string text =
      R"([1,[["f1","Downloads","/home/u/Downloads",false]],)"
      R"([["r1","f1","PDFs",true,"any",)"
      R"([["name","startsWith","inv",true],["extension","pdf,doc"],["size","greaterThan",10485760],)"
      R"(["modifiedAge","lessThan",0.5]],)"
      R"([["move","/a"],["copy","/b"],["rename","{name}"],["trash"]],"keepBoth"]],true,"system"])";
  auto config = Config::read_text(text);
  ASSERT_TRUE(config) << config.error().message();
  ASSERT_EQ(config->rules.size(), 1u);
  EXPECT_EQ(config->rules[0], full_rule());
  EXPECT_EQ(config->folders[0].path, "/home/u/Downloads");
  EXPECT_TRUE(config->paused);
}

TEST(ReadConfig, TextErrorsCarryThePositionWhereReadingStopped) {
  const std::string valid = config_json("[]");
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns count from 1 at the last character read, with 0 for empty input. "null" fails at
  // column 4 and `  "abc"` at 7. In the Folders case, the third line's two spaces plus the
  // nine-character key give 11. For valid + " x" the column valid.size()+2 lands on the x. For
  // valid + valid, valid.size()+1 is the second opening brace.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected struct Config at line 1 column 1"},
      {"  \"abc\"", "invalid type: string \"abc\", expected struct Config at line 1 column 7"},
      {"null", "invalid type: null, expected struct Config at line 1 column 4"},
      {"[]", "invalid length 0, expected struct Config with 5 elements at line 1 column 2"},
      {"{\n  \"schemaVersion\": 1,\n  \"Folders\": []}",
       "unknown field `Folders`, expected one of `schemaVersion`, `folders`, `rules`, `paused`, `theme` at line 3 "
       "column 11"},
      {valid + " x", "trailing characters at line 1 column " + std::to_string(valid.size() + 2)},
      {valid + valid, "trailing characters at line 1 column " + std::to_string(valid.size() + 1)},
      {"\xEF\xBB\xBF" + valid, "expected value at line 1 column 1"},
      {"{\"schemaVersion\":1\f}", "expected `,` or `}` at line 1 column 19"},
      {"{\"schemaVersion\":1,}", "trailing comma at line 1 column 20"},
      {"{\"schemaVersion\":01}", "invalid number at line 1 column 19"},
      {"{\"schemaVersion\":", "EOF while parsing a value at line 1 column 17"},
      {"{\"schemaVersion\"", "EOF while parsing an object at line 1 column 16"},
      {"{\"folders\":[", "EOF while parsing a list at line 1 column 12"},
      {"{\"theme\":\"li", "EOF while parsing a string at line 1 column 12"},
      {"{\"paused\":tru}", "expected ident at line 1 column 14"},
      {"{5:1}", "key must be a string at line 1 column 2"},
  };
  // Messages are compared whole, position included. A form feed is refused as an unexpected
  // character, as are a leading zero and a trailing comma. Truncated input names the kind of value
  // it stopped inside: value, object, list or string.
  for (const auto& c : cases) EXPECT_EQ(text_error(c.text), c.message) << c.text;
  // Whitespace of every permitted kind, before and after.
  EXPECT_EQ(text_error(" \t\r\n" + valid + " \t\r\n"), "ok");
}

TEST(ReadConfig, KeysAreStrictInEveryRecord) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Positions are trimmed by text_outcome, which also flags any message lacking one. In the first
  // case, replace(1, 4, ...) overwrites the rule's quoted "id" key, four characters starting just
  // after the opening brace. That leaves both folderID and folderId in the rule.
  const Case cases[] = {
      {config_json("[" + rule_json("[]", "[]").replace(1, 4, R"("folderID")") + "]"),
       "unknown field `folderID`, expected one of `id`, `folderId`, `name`, `enabled`, `matchMode`, `conditions`, "
       "`actions`, `collision`"},
      {R"({"schemaVersion":1,"folders":[],"schemaVersion":1})", "duplicate field `schemaVersion`"},
      {R"({"schemaVersion":1,"folders":[{"id":"f","name":"n","recursive":true}],"rules":[],"paused":false,"theme":"light"})",
       "missing field `path`"},
      // The first missing key in declaration order, whatever else is missing.
      {R"({"theme":"light"})", "missing field `schemaVersion`"},
      {R"({"schemaVersion":1,"folders":[["f","n","/p"]]})", "invalid length 3, expected struct Folder with 4 elements"},
      {R"({"schemaVersion":1,"folders":[["f","n","/p",true,1,2]]})",
       "invalid length 6, expected fewer elements in array"},
      {R"({"schemaVersion":1,"folders":[5]})", "invalid type: integer `5`, expected struct Folder"},
      {R"({"schemaVersion":1,"folders":{}})", "invalid type: map, expected a sequence"},
      {R"({"schemaVersion":1,"folders":[],"rules":[],"paused":null})", "invalid type: null, expected a boolean"},
      {R"({"schemaVersion":1,"folders":[{"id":null}]})", "invalid type: null, expected a string"},
      {R"({"schemaVersion":1,"folders":[],"rules":[],"paused":false,"theme":"Light"})",
       "unknown variant `Light`, expected one of `light`, `dark`, `system`"},
      // Escapes in keys are decoded before comparing.
      {R"({"schema\u0056ersion":1,"folders":[],"rules":[],"paused":false,"theme":"light"})", "ok"},
  };
  // An array record that is too short names its expected count, one that is too long says "fewer
  // elements", and variant names such as the theme's are case-sensitive.
  for (const auto& c : cases) EXPECT_EQ(text_outcome(c.text), c.message) << c.text;
}

TEST(ReadConfig, NumberForms) {
  struct Case {
    std::string condition_or_version;  // a condition, or a bare schemaVersion value
    std::string message;
  };
  // 4294967295 is the largest u32 and reads, while one more is an out-of-range integer. Any
  // literal with a fraction, an exponent or a minus zero counts as floating point and is refused
  // by type, not rounded.
  const Case versions[] = {
      {"1", "ok"},
      {"2", "ok"},  // refusing it is validation's task
      {"4294967295", "ok"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"1.0", "invalid type: floating point `1.0`, expected u32"},
      {"1e0", "invalid type: floating point `1.0`, expected u32"},
      {"-0", "invalid type: floating point `-0.0`, expected u32"},
      {"\"1\"", "invalid type: string \"1\", expected u32"},
  };
  for (const auto& c : versions) {
    const std::string text =
        R"({"schemaVersion":)" + c.condition_or_version + R"(,"folders":[],"rules":[],"paused":false,"theme":"dark"})";
    EXPECT_EQ(text_outcome(text), c.message) << text;
  }

  // The u64 maximum reads, and one more no longer fits an integer and turns floating point. -1
  // fits a signed integer and fails by value. -9223372036854775809, one below the signed 64-bit
  // minimum, turns floating point instead. 1e400 overflows a double and fails at the number
  // itself.
  const Case sizes[] = {
      {"10485760", "ok"},
      {"18446744073709551615", "ok"},
      {"18446744073709551616", "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"1.0", "invalid type: floating point `1.0`, expected u64"},
      {"1e3", "invalid type: floating point `1000.0`, expected u64"},
      {"-0", "invalid type: floating point `-0.0`, expected u64"},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"-9223372036854775809", "invalid type: floating point `-9223372036854775808.0`, expected u64"},
      {"1e400", "number out of range"},
      {"true", "invalid type: boolean `true`, expected u64"},
  };
  for (const auto& c : sizes) {
    const std::string text =
        with_condition(R"({"field":"size","operator":"lessThan","value":)" + c.condition_or_version + "}");
    EXPECT_EQ(text_outcome(text), c.message) << c.condition_or_version;
  }

  struct Age {
    std::string literal;
    double value;
  };
  // Any literal, integer, negative or exponent form, becomes a double. 1e-400 underflows to 0.0,
  // and 18446744073709551617 rounds to the nearest double, 18446744073709551616.0.
  const Age ages[] = {{"30", 30.0},
                      {"0.5", 0.5},
                      {"1e-6", 1e-6},
                      {"-2", -2.0},
                      {"1e-400", 0.0},
                      {"1E+2", 100.0},
                      {"18446744073709551617", 18446744073709551616.0}};
  for (const auto& a : ages) {
    auto config = Config::read_text(
        with_condition(R"({"field":"modifiedAge","operator":"greaterThan","value":)" + a.literal + "}"));
    ASSERT_TRUE(config) << a.literal << ": " << config.error().message();
    // std::get throws if the condition read is not ModifiedAge, so a wrong variant fails the test
    // rather than passing.
    EXPECT_EQ(std::get<Condition::ModifiedAge>(config->rules[0].conditions[0].variant).value, a.value) << a.literal;
  }
  // -1e309 overflows a double, so unlike 1e-400 it is an error and not a clamped value.
  EXPECT_THAT(text_error(with_condition(R"({"field":"modifiedAge","operator":"greaterThan","value":-1e309})")),
              StartsWith("number out of range at line "));
}

TEST(ReadConfig, TaggedVariants) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The tag key is found wherever it stands. An unknown tag lists the valid names, and a
  // non-string tag is refused as a variant identifier. Members are strict per variant, so template
  // is unknown for move. The trash cases show that trash is the exception.
  const Case cases[] = {
      // The tag may stand anywhere.
      {with_condition(R"({"caseSensitive":false,"value":"a","operator":"is","field":"name"})"), "ok"},
      {with_condition(R"({"value":"a","field":"moove"})"),
       "unknown variant `moove`, expected one of `name`, `extension`, `size`, `modifiedAge`"},
      {with_action(R"({"kind":"moove","destination":"/a"})"),
       "unknown variant `moove`, expected one of `move`, `copy`, `rename`, `trash`"},
      {with_action(R"({"destination":"/a"})"), "missing field `kind`"},
      {with_condition(R"({"value":"pdf"})"), "missing field `field`"},
      {with_action(R"({"kind":1})"), "invalid type: integer `1`, expected variant identifier"},
      {with_action(R"({"kind":"move","kind":"copy","destination":"/a"})"), "duplicate field `kind`"},
      {with_action(R"({"kind":"move","destination":"/a","destination":"/b"})"), "duplicate field `destination`"},
      {with_action(R"({"kind":"move","destination":"/a","template":"x"})"),
       "unknown field `template`, expected `destination`"},
      {with_action(R"({"kind":"move"})"), "missing field `destination`"},
      {with_condition(R"({"field":"size","operator":"greaterThan"})"), "missing field `value`"},
      {with_condition(R"({"field":"name","operator":"is","value":"a"})"), "missing field `caseSensitive`"},
      {with_condition(R"({"field":"name","operator":"is","value":"a","caseSensitive":null})"),
       "invalid type: null, expected a boolean"},
      {with_action("5"), "invalid type: integer `5`, expected internally tagged enum Action"},
      {with_condition("\"size\""), "invalid type: string \"size\", expected internally tagged enum Condition"},
      // The trash action ignores every other member, however odd.
      {with_action(R"({"destination":{"a":[1,{"b":null}]},"kind":"trash","kind2":1e5})"), "ok"},
      // Array forms.
      {with_action(R"(["trash"])"), "ok"},
      {with_action(R"(["trash","/a"])"), "invalid length 2, expected fewer elements in array"},
      {with_action(R"([])"), "missing field `kind`"},
      {with_action(R"(["move"])"), "invalid length 0, expected struct variant Action::Move with 1 element"},
      {with_condition(R"(["size","lessThan"])"),
       "invalid length 1, expected struct variant Condition::Size with 2 elements"},
      {with_condition(R"(["name","is","a"])"),
       "invalid length 2, expected struct variant Condition::Name with 3 elements"},
      {with_condition(R"(["extension","a","b"])"), "invalid length 3, expected fewer elements in array"},
  };
  // In array forms the tag leads and is not counted. ["move"] reports length 0 against the one
  // element Move needs, ["size","lessThan"] reports 1 of 2, and an empty list reports the missing
  // kind.
  for (const auto& c : cases) EXPECT_EQ(text_outcome(c.text), c.message) << c.text;
  // A destination beside kind trash still yields the Trash alternative.
  auto trash = Config::read_text(with_action(R"({"destination":"/a","kind":"trash"})"));
  ASSERT_TRUE(trash);
  EXPECT_TRUE(std::holds_alternative<Action::Trash>(trash->rules[0].actions[0].variant));
}

TEST(ReadConfig, VariantKeyErrorsWaitForTheEndOfTheObject) {
  // A syntax fault later in the object wins over an undeclared key before it, and the key's
  // error is reported where the object ended.
  const std::string bad_key = R"({"field":"extension","colour":"red","value":"pdf"})";
  const std::string text = with_condition(bad_key);
  const std::string message = text_error(text);
  // The reported column is the index just past the object's closing brace. With the object
  // starting at index i, the closing brace is character i + size, counting from 1.
  const size_t end = text.find(bad_key) + bad_key.size();
  EXPECT_EQ(message, "unknown field `colour`, expected `value` at line 1 column " + std::to_string(end));
  // Here the syntax error `tru` follows the unknown key, and it is what gets reported.
  EXPECT_THAT(text_error(with_condition(R"({"field":"extension","colour":"red","value":tru})")),
              StartsWith("expected ident at line "));
}

TEST(ReadConfig, EnumerationForms) {
  struct Case {
    std::string collision;
    std::string message;
  };
  // A collision may be a bare string or a map with exactly one key whose value is null. Zero or
  // two keys, a non-null value and any change of case are refused.
  const Case cases[] = {
      {R"("skip")", "ok"},
      {R"({"skip":null})", "ok"},
      {R"({"skip":1})", "invalid type: integer `1`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"skip":null,"keepBoth":null})", "invalid value: map, expected map with a single key"},
      {R"({"Skip":null})", "unknown variant `Skip`, expected `skip` or `keepBoth`"},
      {R"("SKIP")", "unknown variant `SKIP`, expected `skip` or `keepBoth`"},
      {R"(0)", "invalid type: integer `0`, expected enum CollisionPolicy"},
      {R"(null)", "invalid type: null, expected enum CollisionPolicy"},
  };
  for (const auto& c : cases) {
    std::string rule = rule_json("[]", "[]");
    // "keepBoth" with its quotes is 10 characters, so the whole quoted value is replaced by the
    // case's text.
    rule.replace(rule.find(R"("keepBoth")"), 10, c.collision);
    const std::string text = config_json("[" + rule + "]");
    if (c.message == "ok") {
      auto config = Config::read_text(text);
      ASSERT_TRUE(config) << c.collision << ": " << config.error().message();
      // Every accepted form in the table spells skip.
      EXPECT_EQ(config->rules[0].collision, model::CollisionPolicy::Skip);
    } else {
      EXPECT_THAT(text_error(text), StartsWith(c.message + " at line ")) << c.collision;
    }
    // The parsed-value input gives the same message, without a position.
    EXPECT_EQ(rule_value_error(rule), c.message) << c.collision;
  }
}

TEST(ReadConfig, StringEscapes) {
  struct Case {
    std::string literal;
    std::string value;  // or the error message
    bool ok;
  };
  const Case cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t", true},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC", true},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80", true},
      {R"("\u0000")", std::string(1, '\0'), true},
      {"\"\xC3\xA9\"", "\xC3\xA9", true},
      {R"("\ud83d")", "lone leading surrogate in hex escape", false},
      {R"("\ud83dx")", "lone leading surrogate in hex escape", false},
      {R"("\ud83d\u0041")", "lone leading surrogate in hex escape", false},
      {R"("\ude00")", "lone trailing surrogate in hex escape", false},
      {R"("\x")", "invalid escape", false},
      {R"("\u12G4")", "invalid escape", false},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", false},
      {"\"\xC3\"", "invalid unicode code point", false},
      {"\"\xED\xA0\x80\"", "invalid unicode code point", false},
      {"\"\xC0\xAF\"", "invalid unicode code point", false},
  };
  for (const auto& c : cases) {
    // The same literal goes through Config text and RuleBundle bytes, so both readers must agree
    // on the value and the message.
    const std::string text = R"({"schemaVersion":1,"folders":[{"id":"f","name":)" + c.literal +
                             R"(,"path":"/p","recursive":true}],)"
                             R"("rules":[],"paused":false,"theme":"light"})";
    auto config = Config::read_text(text);
    auto bundle = RuleBundle::read_bytes(R"({"format":"quorrel.rules","schemaVersion":1,"exportedAt":"t","folders":)"
                                         R"([{"id":"f","name":)" +
                                         c.literal + R"(,"path":"/p","recursive":true}],"rules":[]})");
    if (c.ok) {
      ASSERT_TRUE(config) << c.literal << ": " << config.error().message();
      EXPECT_EQ(config->folders[0].name, c.value) << c.literal;
      ASSERT_TRUE(bundle) << c.literal << ": " << bundle.error().message();
      EXPECT_EQ(bundle->folders[0].name, c.value) << c.literal;
    } else {
      ASSERT_FALSE(config) << c.literal;
      EXPECT_THAT(config.error().message(), StartsWith(c.value + " at line 1 column ")) << c.literal;
      ASSERT_FALSE(bundle) << c.literal;
      EXPECT_THAT(bundle.error().message(), StartsWith(c.value + " at line 1 column ")) << c.literal;
    }
  }
}

TEST(ReadConfig, NestingIsLimited) {
  // The config, its rules, the rule, its actions and the action hold five levels; an ignored
  // member of a trash action makes up the rest.
  auto nested = [](int levels) {
    return with_action(R"({"kind":"trash","x":)" + std::string(static_cast<size_t>(levels), '[') +
                       std::string(static_cast<size_t>(levels), ']') + "}");
  };
  // Five record levels plus 122 brackets make 127 and read. 123 brackets make 128 and are refused.
  EXPECT_EQ(text_error(nested(122)), "ok");
  EXPECT_THAT(text_error(nested(123)), StartsWith("recursion limit exceeded at line 1 column "));
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_THAT(text_error(nested(100000)), StartsWith("recursion limit exceeded at line 1 column "));
}

constexpr std::string_view kBundle =
    R"({"format":"quorrel.rules","schemaVersion":1,"exportedAt":"2025-03-01T10:00:00+00:00",)"
    R"("folders":[{"id":"f1","name":"Downloads","path":"/home/u/Downloads","recursive":true}],"rules":[]})";

TEST(ReadBundle, BytesAreReadStrictly) {
  auto bundle = RuleBundle::read_bytes(kBundle);
  ASSERT_TRUE(bundle) << bundle.error().message();
  EXPECT_EQ(bundle->format, "quorrel.rules");
  EXPECT_EQ(bundle->exported_at, "2025-03-01T10:00:00+00:00");
  ASSERT_EQ(bundle->folders.size(), 1u);
  EXPECT_TRUE(bundle->folders[0].recursive);

  // Bytes ahead of the opening brace are not skipped, so reading fails at column 1.
  EXPECT_EQ(bytes_error("\xEF\xBB\xBF" + std::string(kBundle)), "expected value at line 1 column 1");
  EXPECT_EQ(bytes_error("[]"), "invalid length 0, expected struct RuleBundle with 5 elements at line 1 column 2");
  EXPECT_THAT(bytes_error(R"({"format":"a","format":"b"})"), StartsWith("duplicate field `format` at line "));
  // Bundle keys differ from the configuration's, so theme is unknown here and the five bundle keys
  // are listed instead.
  EXPECT_THAT(bytes_error(R"({"format":"a","theme":"light"})"),
              StartsWith("unknown field `theme`, expected one of `format`, `schemaVersion`, `exportedAt`, `folders`, "
                         "`rules` at line "));
  // Pretty-printed text reads, and a position counts lines.
  const std::string pretty = nlohmann::json::parse(kBundle).dump(2);
  EXPECT_EQ(bytes_error(pretty), "ok");
  EXPECT_EQ(bytes_error("{\n  \"format\": 7\n}"), "invalid type: integer `7`, expected a string at line 2 column 13");
}

TEST(ReadValue, ParsedValuesKeepTheLastKeyAndReportInKeyOrder) {
  const std::string rule = rule_json(R"([{"field":"extension","value":"pdf"}])", R"([{"kind":"trash"}])");
  // A repeated key reaches the reader once, with its later value.
  std::string repeated = rule;
  // 13 is the length of "name":"PDFs", so exactly that member becomes two name members.
  repeated.replace(repeated.find(R"("name":"PDFs")"), 13, R"("name":"old","name":"PDFs")");
  auto read = Rule::read_value(nlohmann::json::parse(repeated));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->name, "PDFs");

  // Two faulty members: the key that sorts first is reported, and no position is added.
  std::string two_faults = rule;
  two_faults.replace(two_faults.find(R"("enabled":true)"), 14, R"("enabled":1)");
  two_faults.replace(two_faults.find(R"("collision":"keepBoth")"), 22, R"("collision":"x")");
  // nlohmann::json objects iterate their keys in sorted order, so collision is read before enabled
  // and its error wins.
  EXPECT_EQ(rule_value_error(two_faults), "unknown variant `x`, expected `skip` or `keepBoth`");
  std::string unknown_and_bad = rule;
  // Actions, with its uppercase A, sorts before every lowercase key in byte order. So its
  // unknown-field error comes ahead of both enabled's bad value and zzz.
  unknown_and_bad.replace(unknown_and_bad.find(R"("enabled":true)"), 14, R"("zzz":1,"enabled":1,"Actions":2)");
  EXPECT_EQ(rule_value_error(unknown_and_bad),
            "unknown field `Actions`, expected one of `id`, `folderId`, `name`, `enabled`, `matchMode`, "
            "`conditions`, `actions`, `collision`");
  // Missing keys are looked for only after every present member was read.
  EXPECT_EQ(rule_value_error(R"({"id":"r","enabled":null})"), "invalid type: null, expected a boolean");
  // enabled now reads, and folderId is the first missing key in declaration order, ahead of name
  // and the rest.
  EXPECT_EQ(rule_value_error(R"({"id":"r","enabled":true})"), "missing field `folderId`");
  EXPECT_EQ(rule_value_error("5"), "invalid type: integer `5`, expected struct Rule");
  EXPECT_EQ(rule_value_error("1.5"), "invalid type: floating point `1.5`, expected struct Rule");
  EXPECT_EQ(rule_value_error("true"), "invalid type: boolean `true`, expected struct Rule");

  // Numbers keep their literal's form through the bridge's parser.
  auto size_error = [&](std::string_view literal) {
    return rule_value_error(
        rule_json(R"([{"field":"size","operator":"lessThan","value":)" + std::string(literal) + "}]", "[]"));
  };
  EXPECT_EQ(size_error("10485760"), "ok");
  EXPECT_EQ(size_error("1.0"), "invalid type: floating point `1.0`, expected u64");
  EXPECT_EQ(size_error("-1"), "invalid value: integer `-1`, expected u64");
  // The bridge's parser keeps 1.0 floating point, -1 a signed integer and 2^64 floating point, so
  // the messages match the text reader's for the same literals.
  EXPECT_EQ(size_error("18446744073709551616"), "invalid type: floating point `18446744073709551616.0`, expected u64");

  // Bundles and configurations read from values the same way.
  auto bundle = RuleBundle::read_value(nlohmann::json::parse(kBundle));
  ASSERT_TRUE(bundle) << bundle.error().message();
  EXPECT_EQ(*bundle, *RuleBundle::read_bytes(kBundle));
  // An empty array value takes the array-form path and fails on its length, with no position.
  auto config = Config::read_value(nlohmann::json::array());
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "invalid length 0, expected struct Config with 5 elements");
}

TEST(ReadValue, AgeFromIntegerIsReal) {
  auto rule = Rule::read_value(
      nlohmann::json::parse(rule_json(R"([{"field":"modifiedAge","operator":"greaterThan","value":30}])", "[]")));
  ASSERT_TRUE(rule) << rule.error().message();
  // An integer 30 in a parsed value still becomes the double 30.0.
  EXPECT_EQ(std::get<Condition::ModifiedAge>(rule->conditions[0].variant).value, 30.0);
}

// A configuration holding every condition and action kind, with text that needs escapes and
// reals of every written form.
Config every_kind() {
  Config config;
  config.schema_version = 1;
  // Folder names hold quotes, a tab, a low control byte and multi-byte text, so the writer must
  // escape them and the reader must restore them.
  config.folders = {{"f1", "Down\"loads\" caf\xC3\xA9", "/home/u/Downloads", true},
                    {"f2", "tab\there\x01", "/srv/in/\xF0\x9F\x98\x80", false}};
  Rule first = full_rule();
  Rule second = full_rule();
  second.id = "r2";
  second.folder_id = "f2";
  second.enabled = false;
  second.match_mode = model::MatchMode::All;
  second.collision = model::CollisionPolicy::Skip;
  second.conditions.clear();
  const model::TextOperator text_ops[] = {model::TextOperator::Is, model::TextOperator::Contains,
                                          model::TextOperator::StartsWith, model::TextOperator::EndsWith,
                                          model::TextOperator::Matches};
  // All five text operators share one pattern holding a backslash and a slash, both of which the
  // writer may have to escape.
  for (const auto op : text_ops) second.conditions.push_back({Condition::Name{op, "^a\\d+/$", false}});
  // Ages span zero and negative zero, fractions, large and small exponents, the largest double and
  // the smallest denormal. Each must read back equal and rewrite to identical text, so any
  // rounding in real formatting shows.
  const double ages[] = {0.0,
                         -0.0,
                         30.0,
                         0.5,
                         1e-6,
                         1e16,
                         1.25e17,
                         1e-5,
                         123456.789,
                         std::numeric_limits<double>::max(),
                         std::numeric_limits<double>::denorm_min()};
  for (const double age : ages)
    second.conditions.push_back({Condition::ModifiedAge{model::NumberOperator::GreaterThan, age}});
  // Sizes sit at both ends of the u64 range.
  second.conditions.push_back({Condition::Size{model::NumberOperator::LessThan, std::numeric_limits<uint64_t>::max()}});
  second.conditions.push_back({Condition::Size{model::NumberOperator::GreaterThan, 0}});
  second.actions = {{Action::Rename{"{name} {date}"}}, {Action::Trash{}}};
  config.rules = {first, second};
  config.paused = true;
  config.theme = model::ThemeMode::Dark;
  return config;
}

TEST(RoundTrip, ConfigWrittenReadsBackEqualAndWritesTheSameBytes) {
  const Config config = every_kind();
  const std::string written = config.to_json();
  auto read = Config::read_text(written);
  ASSERT_TRUE(read) << read.error().message() << "\n" << written;
  EXPECT_EQ(*read, config);
  // Rewriting what was read must reproduce the written bytes exactly, not just an equal record.
  EXPECT_EQ(read->to_json(), written);
  // Through the command bridge's parser as well.
  auto from_value = Config::read_value(nlohmann::json::parse(written));
  ASSERT_TRUE(from_value) << from_value.error().message();
  EXPECT_EQ(from_value->to_json(), written);
  // Negative zero keeps its sign, though it compares equal to zero.
  EXPECT_NE(written.find(R"("value":-0.0})"), std::string::npos);
}

TEST(RoundTrip, BundleWrittenReadsBackEqualAndWritesTheSameBytes) {
  const Config config = every_kind();
  RuleBundle bundle;
  bundle.format = "quorrel.rules";
  bundle.schema_version = 1;
  // An exportedAt with fractional seconds is kept as text and must come back unchanged.
  bundle.exported_at = "2025-03-01T10:00:00.500+00:00";
  bundle.folders = config.folders;
  bundle.rules = config.rules;
  std::string compact;
  model::write_bundle(bundle, compact);
  // Both the compact and the pretty text must read to the same bundle, and both must rewrite to
  // the compact bytes.
  for (const std::string& text : {compact, model::write_bundle_pretty(bundle)}) {
    auto read = RuleBundle::read_bytes(text);
    ASSERT_TRUE(read) << read.error().message() << "\n" << text;
    EXPECT_EQ(*read, bundle);
    std::string again;
    model::write_bundle(*read, again);
    EXPECT_EQ(again, compact);
  }
}

}  // namespace
