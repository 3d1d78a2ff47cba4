/*
 * Checks two model functions against fixed answers. rule_revision must give a 64-character hex
 * digest that follows a rule's behaviour: match mode, conditions and their order, actions,
 * collision policy, and the folder's path and recursive flag. It must not follow ids, names or the
 * enabled flag. validate_template must report its errors in a fixed order of checks. Each case
 * starts from freshly built sample values, so an edit made by one case never reaches the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/config.hpp"

namespace {

// The fields are id, name, path and recursive flag, in that order. Among them, only the path and
// the flag are expected to change the revision.
model::Folder sample_folder() { return {"f-id", "Inbox", "/Users/Ann/Inbox", true}; }

// The pinned digest below is computed from exactly these values, so changing any of them here also
// breaks that expected hash.
model::Rule sample_rule() {
  model::Rule rule;
  rule.id = "r-id";
  rule.folder_id = "f-id";
  rule.name = "Invoices";
  rule.enabled = true;
  rule.match_mode = model::MatchMode::Any;
  rule.conditions = {
      {model::Condition::Name{model::TextOperator::Contains, "invoice", false}},
      {model::Condition::ModifiedAge{model::NumberOperator::GreaterThan, 30}},
  };
  // The destination holds non-ASCII bytes, so the pinned digest also covers how such text is
  // written into the hashed array.
  rule.actions = {{model::Action::Move{"/Archive/\xc3\xa9"}}, {model::Action::Trash{}}};
  rule.collision = model::CollisionPolicy::KeepBoth;
  return rule;
}

// Turns rule_revision into a plain string for comparison. A failure is recorded with EXPECT and
// yields an empty string, which can never equal a 64-character digest.
std::string revision(const model::Rule& rule, const model::Folder& folder) {
  auto result = model::rule_revision(rule, folder);
  EXPECT_TRUE(result.has_value());
  return result ? *result : "";
}

// The digest pins the exact array: field order, key spelling, enum text and number form (30 is
// written as 30.0). Changing any of these changes the hash.
TEST(RuleRevision, DigestOfTheBehaviourArray) {
  // SHA-256 of the compact array
  // ["/Users/Ann/Inbox",true,[{"field":"name","operator":"contains","value":"invoice","caseSensitive":false},
  //  {"field":"modifiedAge","operator":"greaterThan","value":30.0}],"any",
  //  [{"kind":"move","destination":"/Archive/é"},{"kind":"trash"}],"keepBoth"]
  EXPECT_EQ(revision(sample_rule(), sample_folder()),
            "75830497358a5f31fe7b766b7e57b61646ce9c7f2ca177b931d6b65f2df6b8ea");
}

// Each case edits one field of a fresh rule and folder. same says whether the revision must still
// equal the base. The path is compared as written, so letter case or a trailing slash counts as a
// change.
TEST(RuleRevision, OnlyBehaviourEntersIt) {
  using RuleEdit = std::function<void(model::Rule&, model::Folder&)>;
  struct Case {
    const char* what;
    RuleEdit edit;
    bool same;
  };
  const std::vector<Case> cases = {
      {"rule name", [](model::Rule& r, model::Folder&) { r.name = "Other"; }, true},
      {"rule id", [](model::Rule& r, model::Folder&) { r.id = "x"; }, true},
      {"enabled", [](model::Rule& r, model::Folder&) { r.enabled = false; }, true},
      {"folderId", [](model::Rule& r, model::Folder&) { r.folder_id = "y"; }, true},
      {"folder id and name",
       [](model::Rule&, model::Folder& f) {
         f.id = "z";
         f.name = "Elsewhere";
       },
       true},
      {"match mode", [](model::Rule& r, model::Folder&) { r.match_mode = model::MatchMode::All; }, false},
      {"condition value",
       [](model::Rule& r, model::Folder&) {
         std::get<model::Condition::Name>(r.conditions[0].variant).value = "receipt";
       },
       false},
      {"condition order", [](model::Rule& r, model::Folder&) { std::swap(r.conditions[0], r.conditions[1]); }, false},
      {"age 30.5",
       [](model::Rule& r, model::Folder&) {
         // 30.5 must hash differently from 30, so the age is not rounded before hashing.
         std::get<model::Condition::ModifiedAge>(r.conditions[1].variant).value = 30.5;
       },
       false},
      {"destination",
       [](model::Rule& r, model::Folder&) { std::get<model::Action::Move>(r.actions[0].variant).destination = "/B"; },
       false},
      {"collision", [](model::Rule& r, model::Folder&) { r.collision = model::CollisionPolicy::Skip; }, false},
      {"recursive", [](model::Rule&, model::Folder& f) { f.recursive = false; }, false},
      {"path letter case", [](model::Rule&, model::Folder& f) { f.path = "/users/ann/inbox"; }, false},
      {"path trailing slash", [](model::Rule&, model::Folder& f) { f.path += "/"; }, false},
  };
  // The length is asserted first, so a failed base (an empty string) stops the test instead of
  // making every edit case look different.
  const std::string base = revision(sample_rule(), sample_folder());
  ASSERT_EQ(base.size(), 64u);
  for (const Case& c : cases) {
    model::Rule rule = sample_rule();
    model::Folder folder = sample_folder();
    c.edit(rule, folder);
    EXPECT_EQ(revision(rule, folder) == base, c.same) << c.what;
  }
}

// Each case pins the whole error chain, or "ok". The length counts bytes after blank text is
// trimmed, a non-ASCII space included: 240 bytes pass and 241 fail. Tokens are checked before
// forbidden characters.
TEST(ValidateTemplate, StepsInOrder) {
  const std::string kPath = "Rename templates must produce a filename, not a path.";
  const std::string kLength = "A rename template must contain between 1 and 240 bytes.";
  const std::string kColon = "A colon is only allowed inside a supported rename token.";
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"{name}{ext}", "ok"},
      {"{name:snake}{ext}", "ok"},
      {"{year}-{month}-{day} {name}{ext}", "ok"},
      {"{name:lower}", "ok"},
      {"{name:upper}{name:kebab}", "ok"},
      {"plain literal text", "ok"},
      {"caf\xc3\xa9 \xe2\x82\xac {ext}", "ok"},
      {std::string(240, 'a'), "ok"},
      {std::string(241, 'a'), kLength},
      {"", kLength},
      {"   ", kLength},
      {"\xe2\x80\x83", kLength},
      {"{NAME}{ext}", "Unknown rename token: {NAME}"},
      {"{ name }", "Unknown rename token: { name }"},
      {"{}", "Unknown rename token: {}"},
      {"{{name}}", "Unknown rename token: {{name}"},
      {"{name", "Unclosed rename token."},
      {"{name}{ext", "Unclosed rename token."},
      {"}{name}", "Unbalanced rename token."},
      {"{name}x}{ext}", "Unbalanced rename token."},
      {"{name}}", kPath},
      {"a}b", kPath},
      // Token errors come before character errors.
      {"a/{bad}", "Unknown rename token: {bad}"},
      {"{name}/{ext}", kPath},
      {"a*b", kPath},
      {"a\tb", kPath},
      {"a\\b", kPath},
      {"a?b", kPath},
      {"a\"b", kPath},
      {"a<b", kPath},
      {"a>b", kPath},
      {"a|b", kPath},
      {"a\x7f", kPath},
      {"a\xc2\x85", kPath},
      {"a\xc2\xa0", "ok"},
      {"{name}:{ext}", kColon},
      {"a:b", kColon},
      {"{name}{ext}:", kColon},
  };
  // A successful status is truthy. Otherwise the full error chain is compared, so any cause
  // attached under the head message shows up in the expectation.
  for (const auto& c : cases) {
    const auto status = model::validate_template(c.text);
    EXPECT_EQ(status ? "ok" : status.error().chain(), c.expected) << c.text;
  }
}

}  // namespace
