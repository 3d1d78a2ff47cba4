/*
 * Tests that the pretty writer re-lays compact JSON text with two-space indentation, and that a
 * bundle written compactly and written pretty agree. pretty_json is first checked on its own
 * against raw text. Then write_bundle's single-line output is passed through it and compared with
 * write_bundle_pretty. That pins the pretty form to be exactly the reindented compact form, so the
 * writers cannot drift apart in key order, escapes or number spelling.
 */
#include "model/pretty_writer.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PrettyJson, LaysOutNestingAndKeepsLiteralsWhole) {
  // Brackets, commas, colons and escaped quotes inside strings are text, not structure.
  const std::string compact = R"({"a":[],"b":{"c":"x,[y]:{\"z\"}\\","d":[1,2.5,true]},"e":[{"kind":"trash"}]})";
  // Each non-empty bracket or brace moves its contents one line and two spaces deeper. An empty
  // one, as for "a", stays as [] on one line. A colon gains a single following space, and the
  // string value for "c" comes out byte for byte as it went in.
  EXPECT_EQ(model::pretty_json(compact),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {\n"
            "    \"c\": \"x,[y]:{\\\"z\\\"}\\\\\",\n"
            "    \"d\": [\n"
            "      1,\n"
            "      2.5,\n"
            "      true\n"
            "    ]\n"
            "  },\n"
            "  \"e\": [\n"
            "    {\n"
            "      \"kind\": \"trash\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(PrettyJson, BundleUsesCompactKeyOrderEscapesAndReals) {
  model::RuleBundle bundle;
  bundle.format = "quorrel.rules";
  bundle.exported_at = "2025-03-01T10:00:00+00:00";
  // The tab inside the folder name must come out as the escape \t, never as a raw tab.
  bundle.folders.push_back({"f1", "In\tbox", "/w/in", true});
  model::Rule rule;
  rule.id = "r1";
  rule.folder_id = "f1";
  rule.name = "Old";
  rule.enabled = true;
  // The age value is written as the real 30.0 below, while the size stays the integer 10485760, so
  // each kind keeps its own number form.
  rule.conditions.push_back({model::Condition::ModifiedAge{model::NumberOperator::LessThan, 30}});
  rule.conditions.push_back({model::Condition::Size{model::NumberOperator::GreaterThan, 10485760}});
  rule.actions.push_back({model::Action::Move{"/a"}});
  rule.actions.push_back({model::Action::Trash{}});
  rule.collision = model::CollisionPolicy::KeepBoth;
  bundle.rules.push_back(rule);

  std::string compact;
  model::write_bundle(bundle, compact);
  // The compact form must hold no newline at all, so pretty_json alone decides the layout compared
  // next.
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_EQ(model::write_bundle_pretty(bundle), model::pretty_json(compact));
  // schemaVersion 1 and matchMode "all" appear though the test sets neither. Keys follow the
  // writer's fixed order (format, schemaVersion, exportedAt and so on), not alphabetical order.
  EXPECT_EQ(model::write_bundle_pretty(bundle),
            "{\n"
            "  \"format\": \"quorrel.rules\",\n"
            "  \"schemaVersion\": 1,\n"
            "  \"exportedAt\": \"2025-03-01T10:00:00+00:00\",\n"
            "  \"folders\": [\n"
            "    {\n"
            "      \"id\": \"f1\",\n"
            "      \"name\": \"In\\tbox\",\n"
            "      \"path\": \"/w/in\",\n"
            "      \"recursive\": true\n"
            "    }\n"
            "  ],\n"
            "  \"rules\": [\n"
            "    {\n"
            "      \"id\": \"r1\",\n"
            "      \"folderId\": \"f1\",\n"
            "      \"name\": \"Old\",\n"
            "      \"enabled\": true,\n"
            "      \"matchMode\": \"all\",\n"
            "      \"conditions\": [\n"
            "        {\n"
            "          \"field\": \"modifiedAge\",\n"
            "          \"operator\": \"lessThan\",\n"
            "          \"value\": 30.0\n"
            "        },\n"
            "        {\n"
            "          \"field\": \"size\",\n"
            "          \"operator\": \"greaterThan\",\n"
            "          \"value\": 10485760\n"
            "        }\n"
            "      ],\n"
            "      \"actions\": [\n"
            "        {\n"
            "          \"kind\": \"move\",\n"
            "          \"destination\": \"/a\"\n"
            "        },\n"
            "        {\n"
            "          \"kind\": \"trash\"\n"
            "        }\n"
            "      ],\n"
            "      \"collision\": \"keepBoth\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(PrettyJson, EmptyBundleWritesEmptyArraysAndNoFinalNewline) {
  model::RuleBundle bundle;
  bundle.format = "quorrel.rules";
  bundle.exported_at = "t";
  const std::string text = model::write_bundle_pretty(bundle);
  // Empty folders and rules lists stay as [] on their key's line, and the text ends at the closing
  // brace with no newline after it.
  EXPECT_NE(text.find("\"folders\": [],\n  \"rules\": []\n}"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');
}

}  // namespace
