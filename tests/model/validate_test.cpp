/*
 * Exercises Config::validate over a baseline of one folder and one rule. Each case applies one
 * edit and compares the full error chain, or "ok", and then checks that validation left the record
 * unchanged. Record checks run without touching the disk. Path checks run against a temporary tree
 * of directories and symlinks; where the process may mount, a tmpfs and bind mounts are added. An
 * OffLimits value names the profile, the Trash, the user id and the mounted volumes. Later tests
 * cover RuleBundle's format and schema checks, exact folder lookup by id, and parse_uuid's four
 * accepted forms.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "model/config.hpp"
#include "platform/mounts.hpp"
#include "support/bind_mount.hpp"
#include "support/temp_dir.hpp"

namespace {

// Gives a well-formed hyphenated UUID whose last group is n in lower-case hex, padded to 12
// digits. Distinct n give distinct ids; for example, uuid(10) ends in 00000000000a.
std::string uuid(size_t n) { return fmt::format("00000000-0000-4000-8000-{:012x}", n); }

// The base folder's id. make_rule links rules to it, so the rule's folder reference resolves by
// default.
const std::string kFolderId = uuid(1);

// The smallest valid rule: one case-insensitive name condition and one move action. It passes
// every record check on its own.
model::Rule make_rule(std::string id, std::string folder_id) {
  model::Rule rule;
  rule.id = std::move(id);
  rule.folder_id = std::move(folder_id);
  rule.name = "Invoices";
  rule.conditions = {{model::Condition::Name{model::TextOperator::Contains, "invoice", false}}};
  rule.actions = {{model::Action::Move{"/archive"}}};
  return rule;
}

// The baseline every case edits: one non-recursive folder at "/w" and one rule pointing at it. It
// validates as "ok" with path checks off.
model::Config base_config() {
  model::Config config;
  config.folders = {{kFolderId, "Inbox", "/w", false}};
  config.rules = {make_rule(uuid(100), kFolderId)};
  return config;
}

// The whole error chain, or "ok".
std::string outcome(const model::Status& status) { return status ? "ok" : status.error().chain(); }

using Edit = std::function<void(model::Config&)>;

struct Case {
  const char* what;
  Edit edit;
  std::string expected;
};

// Every case starts from a fresh base config, so edits never pile up across cases. The record is
// copied after the edit and compared through to_json after validation, to catch validate changing
// what it checks. places defaults to an empty OffLimits.
void run_cases(const std::vector<Case>& cases, bool check_paths, const model::OffLimits& places = {}) {
  for (const Case& c : cases) {
    model::Config config = base_config();
    c.edit(config);
    // Taken after the edit, so only changes made by validate itself can differ.
    const model::Config before = config;
    EXPECT_EQ(outcome(config.validate(check_paths, places)), c.expected) << c.what;
    // Compared as written, since an undefined age never equals itself.
    EXPECT_EQ(config.to_json(), before.to_json()) << c.what << ": validation changed the record";
  }
}

// Replaces all of the first rule's conditions with the given one, so it is the only condition
// checked.
void set_condition(model::Config& c, model::Condition::Variant v) { c.rules[0].conditions = {{std::move(v)}}; }
// Replaces the first rule's actions wholesale; an empty vector leaves the rule with no actions.
void set_actions(model::Config& c, std::vector<model::Action> a) { c.rules[0].actions = std::move(a); }
model::Condition::Variant extension(std::string v) { return model::Condition::Extension{std::move(v)}; }
// The operator is fixed at GreaterThan, so only the day count is under test.
model::Condition::Variant age(double days) {
  return model::Condition::ModifiedAge{model::NumberOperator::GreaterThan, days};
}
// Always case-insensitive; only the operator and the text vary.
model::Condition::Variant name(model::TextOperator op, std::string v) {
  return model::Condition::Name{op, std::move(v), false};
}

// The head of the chain: the message gives up its full stop to the colon of its cause.
const std::string kUuidMessage = "Folder and rule IDs must be UUIDs";
// Every extension fault gives this one message: a trailing or doubled comma, an item of only dots,
// an inner space, an underscore, a non-ASCII letter, more than 256 bytes, or empty text.
const std::string kExtensionMessage = "Use a comma-separated list of extensions, such as pdf, jpg, tar.gz.";
// Both ends are inclusive. -0 passes because it compares equal to 0. An undefined age fails
// because every comparison with it is false.
const std::string kAgeMessage = "File age must be between 0 and 36,500 days.";

// Path checks are off, so folder and destination paths are checked only for presence and length.
// Several cases break two things at once to pin which check comes first: schema before counts,
// counts before any folder, folder lookup before the rule name, conditions before actions, and
// each rule in list order.
TEST(ValidateConfig, RecordChecksWithoutPaths) {
  const std::string three_byte = "\xe2\x82\xac";  // one euro sign
  std::string forty_euros;
  // 40 three-byte characters make exactly 120 bytes. The limit counts bytes, so this sits right at
  // the folder-name limit.
  for (int i = 0; i < 40; ++i) forty_euros += three_byte;
  std::vector<Case> cases = {
      {"base", [](model::Config&) {}, "ok"},
      {"schema 2 before anything else",
       [](model::Config& c) {
         // 600 rules would also break the rule limit. The schema message must still be the one
         // reported.
         c.schema_version = 2;
         c.rules.resize(600);
       },
       "Unsupported rule schema 2. This build supports version 1."},
      {"101 folders before any folder is examined", [](model::Config& c) { c.folders.resize(101); },
       "A configuration may contain at most 100 folders and 500 rules."},
      {"501 rules", [](model::Config& c) { c.rules.resize(501); },
       "A configuration may contain at most 100 folders and 500 rules."},
      {"100 folders and 500 rules",
       [](model::Config& c) {
         c.folders.clear();
         // 100 folders with distinct ids and paths and 500 rules, every rule on the first folder:
         // both counts exactly at their limits.
         for (size_t i = 0; i < 100; ++i) c.folders.push_back({uuid(i + 1), "F", fmt::format("/w{}", i), false});
         c.rules.clear();
         for (size_t i = 0; i < 500; ++i) c.rules.push_back(make_rule(uuid(1000 + i), kFolderId));
       },
       "ok"},
      {"folder id inbox", [](model::Config& c) { c.folders[0].id = c.rules[0].folder_id = "inbox"; },
       kUuidMessage + ": invalid length: expected 32, 36, 38 or 45 characters, found 5"},
      {"braced id", [](model::Config& c) { c.folders[0].id = c.rules[0].folder_id = "{" + kFolderId + "}"; }, "ok"},
      {"urn id", [](model::Config& c) { c.folders[0].id = c.rules[0].folder_id = "URN:UUID:" + kFolderId; }, "ok"},
      {"duplicate folder id",
       [](model::Config& c) {
         // Same id as the base folder but a different path and name: duplicates are detected by id
         // alone.
         c.folders.push_back({kFolderId, "Other", "/x", false});
       },
       "Duplicate folder ID."},
      {"same id in another case is another folder",
       [](model::Config& c) {
         // An upper-case hex digit still passes the UUID check, and this id does not clash with
         // the base folder's.
         c.folders.push_back({"00000000-0000-4000-8000-00000000000A", "Other", "/x", false});
       },
       "ok"},
      {"folderId in another letter case",
       [](model::Config& c) {
         // The two ids differ only in letter case, and the rule is reported as having no folder.
         // References are matched as exact text, not as parsed UUIDs.
         c.folders[0].id = "00000000-0000-4000-8000-00000000000a";
         c.rules[0].folder_id = "00000000-0000-4000-8000-00000000000A";
       },
       "Rule 'Invoices' refers to a missing watched folder."},
      {"folder name 120 bytes", [](model::Config& c) { c.folders[0].name = std::string(120, 'n'); }, "ok"},
      {"folder name 121 bytes", [](model::Config& c) { c.folders[0].name = std::string(121, 'n'); },
       "Folder names must contain between 1 and 120 bytes."},
      {"folder name of spaces", [](model::Config& c) { c.folders[0].name = "   "; },
       "Folder names must contain between 1 and 120 bytes."},
      {"folder name 40 three-byte characters", [&](model::Config& c) { c.folders[0].name = forty_euros; }, "ok"},
      {"blank folder path", [](model::Config& c) { c.folders[0].path = " \t"; },
       "A folder path is missing or too long."},
      {"folder path 4097 bytes", [](model::Config& c) { c.folders[0].path = "/" + std::string(4096, 'p'); },
       "A folder path is missing or too long."},
      {"relative paths are not inspected without path checks",
       [](model::Config& c) {
         // With path checks off, neither a relative folder path nor a relative copy destination is
         // rejected.
         c.folders[0].path = "relative";
         set_actions(c, {{model::Action::Copy{"also/relative"}}});
       },
       "ok"},
      {"overlapping folders pass without path checks",
       [](model::Config& c) {
         // "/W/sub" would overlap "/w" once letter case is folded, but no overlap test runs while
         // path checks are off.
         c.folders.push_back({uuid(2), "Sub", "/W/sub", false});
       },
       "ok"},
      {"rule id not a uuid", [](model::Config& c) { c.rules[0].id = "r1"; },
       kUuidMessage + ": invalid length: expected 32, 36, 38 or 45 characters, found 2"},
      {"duplicate rule id", [](model::Config& c) { c.rules.push_back(c.rules[0]); }, "Duplicate rule ID."},
      {"rule may share a folder's id", [](model::Config& c) { c.rules[0].id = kFolderId; }, "ok"},
      {"blank rule name", [](model::Config& c) { c.rules[0].name = "\xe3\x80\x80"; },
       "Rule names must contain between 1 and 120 bytes."},
      {"missing folder is named before the rule name is checked",
       [](model::Config& c) {
         // uuid(9) names no folder. The quoted name is empty, which shows the folder lookup fails
         // before the blank rule name is checked.
         c.rules[0].folder_id = uuid(9);
         c.rules[0].name = "";
       },
       "Rule '' refers to a missing watched folder."},
      {"no conditions", [](model::Config& c) { c.rules[0].conditions.clear(); },
       "A rule needs between 1 and 20 conditions."},
      {"21 conditions", [](model::Config& c) { c.rules[0].conditions.resize(21, c.rules[0].conditions[0]); },
       "A rule needs between 1 and 20 conditions."},
      {"20 conditions", [](model::Config& c) { c.rules[0].conditions.resize(20, c.rules[0].conditions[0]); }, "ok"},
      {"name value a single space", [](model::Config& c) { set_condition(c, name(model::TextOperator::Is, " ")); },
       "ok"},
      {"empty name value", [](model::Config& c) { set_condition(c, name(model::TextOperator::Is, "")); },
       "A filename condition needs 1 to 512 bytes of text."},
      {"name value 513 bytes",
       [](model::Config& c) { set_condition(c, name(model::TextOperator::Is, std::string(513, 'x'))); },
       "A filename condition needs 1 to 512 bytes of text."},
      {"unbalanced parenthesis with matches",
       [](model::Config& c) { set_condition(c, name(model::TextOperator::Matches, "inv(")); },
       "Invalid or excessively complex filename expression: missing ): inv("},
      {"unbalanced parenthesis with contains",
       [](model::Config& c) { set_condition(c, name(model::TextOperator::Contains, "inv(")); }, "ok"},
      {"expression over the size limit",
       [](model::Config& c) { set_condition(c, name(model::TextOperator::Matches, "\\pL{1000}")); },
       "Invalid or excessively complex filename expression: pattern too large - compile failed "
       "(compiled size limit 1048576 bytes)"},
      {"extensions with spaces and dots", [](model::Config& c) { set_condition(c, extension("pdf, .jpg, tar.gz")); },
       "ok"},
      {"extension list ending in a comma", [](model::Config& c) { set_condition(c, extension("pdf,")); },
       kExtensionMessage},
      {"extension doubled comma", [](model::Config& c) { set_condition(c, extension("pdf,,jpg")); }, kExtensionMessage},
      {"extension of only dots", [](model::Config& c) { set_condition(c, extension("pdf,...")); }, kExtensionMessage},
      {"extension inner space", [](model::Config& c) { set_condition(c, extension("tar gz")); }, kExtensionMessage},
      {"extension underscore", [](model::Config& c) { set_condition(c, extension("my_ext")); }, kExtensionMessage},
      {"extension non-ASCII letter", [](model::Config& c) { set_condition(c, extension("p\xc3\xa9")); },
       kExtensionMessage},
      {"extension trimmed of Unicode spaces", [](model::Config& c) { set_condition(c, extension("\xe2\x80\x83pdf")); },
       "ok"},
      {"extension 256 bytes", [](model::Config& c) { set_condition(c, extension(std::string(256, 'a'))); }, "ok"},
      {"extension 257 bytes", [](model::Config& c) { set_condition(c, extension(std::string(257, 'a'))); },
       kExtensionMessage},
      {"empty extension", [](model::Config& c) { set_condition(c, extension("")); }, kExtensionMessage},
      {"size 2^53-1",
       [](model::Config& c) {
         // 2^53-1 is the largest integer a double holds exactly, so it is the largest size
         // accepted.
         set_condition(c, model::Condition::Size{model::NumberOperator::LessThan, 9'007'199'254'740'991});
       },
       "ok"},
      {"size 2^53",
       [](model::Config& c) {
         // One past 2^53-1 is refused, even though it fits easily in a 64-bit integer.
         set_condition(c, model::Condition::Size{model::NumberOperator::LessThan, 9'007'199'254'740'992});
       },
       "File size exceeds the portable integer range."},
      {"age 0", [](model::Config& c) { set_condition(c, age(0)); }, "ok"},
      {"age -0", [](model::Config& c) { set_condition(c, age(-0.0)); }, "ok"},
      {"age 36500", [](model::Config& c) { set_condition(c, age(36'500)); }, "ok"},
      {"age 36500.001", [](model::Config& c) { set_condition(c, age(36'500.001)); }, kAgeMessage},
      {"negative age", [](model::Config& c) { set_condition(c, age(-0.5)); }, kAgeMessage},
      {"infinite age", [](model::Config& c) { set_condition(c, age(std::numeric_limits<double>::infinity())); },
       kAgeMessage},
      {"undefined age", [](model::Config& c) { set_condition(c, age(std::nan(""))); }, kAgeMessage},
      {"no actions", [](model::Config& c) { set_actions(c, {}); }, "A rule needs between 1 and 8 actions."},
      {"nine actions",
       [](model::Config& c) { set_actions(c, std::vector<model::Action>(9, {model::Action::Copy{"/b"}})); },
       "A rule needs between 1 and 8 actions."},
      {"only trash", [](model::Config& c) { set_actions(c, {{model::Action::Trash{}}}); }, "ok"},
      {"copy then trash",
       [](model::Config& c) {
         // Copy followed by trash passes: trash may follow other actions.
         set_actions(c, {{model::Action::Copy{"/b"}}, {model::Action::Trash{}}});
       },
       "ok"},
      {"trash then move",
       [](model::Config& c) {
         // Trash is accepted only as the last action.
         set_actions(c, {{model::Action::Trash{}}, {model::Action::Move{"/b"}}});
       },
       "Trash must be the final action."},
      {"blank destination", [](model::Config& c) { set_actions(c, {{model::Action::Move{"  "}}}); },
       "Choose a destination for every move/copy action."},
      {"destination 4097 bytes",
       [](model::Config& c) { set_actions(c, {{model::Action::Copy{"/" + std::string(4096, 'd')}}}); },
       "Choose a destination for every move/copy action."},
      {"bad template", [](model::Config& c) { set_actions(c, {{model::Action::Rename{"{NAME}"}}}); },
       "Unknown rename token: {NAME}"},
      {"conditions are checked before actions",
       [](model::Config& c) {
         // Both the condition and the actions are broken. The age message shows that conditions
         // are checked before actions.
         set_condition(c, age(-1));
         set_actions(c, {});
       },
       kAgeMessage},
      {"the first failing rule wins",
       [](model::Config& c) {
         // The second rule's empty conditions would fail too, but the first rule's missing actions
         // are reported. Rules are checked in order, each one fully before the next.
         c.rules.push_back(make_rule(uuid(101), kFolderId));
         c.rules[1].conditions.clear();
         c.rules[0].actions.clear();
       },
       "A rule needs between 1 and 8 actions."},
  };
  // Path checks are off and places is empty, so nothing here looks at the disk.
  run_cases(cases, false);
}

// Creates, under a fresh temporary directory, the real directories w/sub, flat/sub and out, plus
// the symlinks out-link and w-link pointing at out and w. Cases use the links to test both
// refusing a link and resolving a linked parent.
class ValidatePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "w/sub");
    std::filesystem::create_directories(dir / "flat/sub");
    std::filesystem::create_directories(dir / "out");
    std::filesystem::create_directory_symlink(dir / "out", dir / "out-link");
    std::filesystem::create_directory_symlink(dir / "w", dir / "w-link");
  }
  support::TempDir dir;
};

// Path checks are on. A missing folder or destination passes. A path that is itself a symlink is
// refused, even written with a trailing slash, while a symlink in a parent is resolved before
// comparing. Watched folders overlap by nesting, whatever their recursive flags. A destination is
// refused when it is a watched folder or lies under a recursively watched one.
TEST_F(ValidatePaths, FoldersAndDestinationsOnTheFileSystem) {
  const std::string root = dir.path();
  // Sets both the path and the recursive flag of the base folder.
  const auto folder = [&](model::Config& c, std::string path, bool recursive) {
    c.folders[0].path = std::move(path);
    c.folders[0].recursive = recursive;
  };
  // The id continues from the current folder count, so each added folder gets a fresh UUID: with
  // one folder present, the new id is uuid(2).
  const auto add_folder = [&](model::Config& c, std::string path, bool recursive) {
    c.folders.push_back({uuid(c.folders.size() + 1), "More", std::move(path), recursive});
  };
  // Makes a single move action the rule's only action.
  const auto move_to = [](model::Config& c, std::string destination) {
    set_actions(c, {{model::Action::Move{std::move(destination)}}});
  };
  std::vector<Case> cases = {
      {"real folder and destination",
       [&](model::Config& c) {
         folder(c, root + "/w", true);
         move_to(c, root + "/out");
       },
       "ok"},
      {"missing folder and destination pass",
       [&](model::Config& c) {
         // Neither path exists, and the case still passes: absence is not an error at this stage.
         folder(c, root + "/missing", true);
         move_to(c, root + "/missing-out");
       },
       "ok"},
      {"relative folder path", [&](model::Config& c) { folder(c, "w", false); },
       "Choose an absolute folder path without '.' or '..': w"},
      {"folder is a link", [&](model::Config& c) { folder(c, root + "/w-link", false); },
       "Not a regular directory (links are not allowed): " + root + "/w-link"},
      {"folder is a link written with a trailing slash", [&](model::Config& c) { folder(c, root + "/w-link/", false); },
       "Not a regular directory (links are not allowed): " + root + "/w-link/"},
      {"nested folders overlap whatever the flags",
       [&](model::Config& c) {
         // Both folders are non-recursive and still overlap, so nesting alone is enough.
         folder(c, root + "/w", false);
         add_folder(c, root + "/w/sub", false);
         move_to(c, root + "/out");
       },
       "Watched folders must not overlap: " + root + "/w/sub"},
      {"overlap message quotes ill-formed bytes as U+FFFD",
       [&](model::Config& c) {
         folder(c, root + "/w", false);
         // The trailing 0xff byte is not valid UTF-8, so the message shows the replacement
         // character in its place. The folder need not exist to be compared.
         add_folder(c, root + "/w/missing\xff", false);
         move_to(c, root + "/out");
       },
       "Watched folders must not overlap: " + root + "/w/missing\xef\xbf\xbd"},
      {"parent after child overlaps too",
       [&](model::Config& c) {
         folder(c, root + "/w/sub", false);
         // The order does not matter: the later, outer folder is the one named, with its trailing
         // slash as written.
         add_folder(c, root + "/w/", false);
         move_to(c, root + "/out");
       },
       "Watched folders must not overlap: " + root + "/w/"},
      {"folders differing in case overlap",
       [&](model::Config& c) {
         // Neither path exists, and they still overlap, so the comparison folds letter case even
         // for paths that are not on disk.
         folder(c, "/q/w", false);
         add_folder(c, "/q/W", false);
       },
       "Watched folders must not overlap: /q/W"},
      {"folder reached through a link overlaps its target",
       [&](model::Config& c) {
         folder(c, root + "/w", false);
         // w-link/sub resolves through the link to w/sub, which lies inside w.
         add_folder(c, root + "/w-link/sub", false);
         move_to(c, root + "/out");
       },
       "Watched folders must not overlap: " + root + "/w-link/sub"},
      {"destination equal to a watched folder",
       [&](model::Config& c) {
         folder(c, root + "/w", false);
         // The destination is the watched folder itself; its trailing slash does not hide that.
         move_to(c, root + "/w/");
       },
       "Move/copy destinations cannot be watched folders or recursively watched subfolders."},
      {"destination inside a folder watched without subfolders",
       [&](model::Config& c) {
         // flat is watched without subfolders, so a destination in flat/sub is allowed.
         folder(c, root + "/flat", false);
         move_to(c, root + "/flat/sub");
       },
       "ok"},
      {"destination inside a recursively watched folder",
       [&](model::Config& c) {
         folder(c, root + "/w", true);
         move_to(c, root + "/w/sub");
       },
       "Move/copy destinations cannot be watched folders or recursively watched subfolders."},
      {"destination watched by another rule's folder",
       [&](model::Config& c) {
         folder(c, root + "/flat", false);
         add_folder(c, root + "/w", true);
         // The destination does not exist yet and falls under the second folder, not under
         // anything tied to the rule. Destinations are checked against every watched folder.
         move_to(c, root + "/w/sub/new");
       },
       "Move/copy destinations cannot be watched folders or recursively watched subfolders."},
      {"destination through a linked parent is resolved",
       [&](model::Config& c) {
         folder(c, root + "/w", true);
         // w-link resolves to w, which is watched recursively, so w-link/sub is refused as a
         // destination.
         move_to(c, root + "/w-link/sub/");
       },
       "Move/copy destinations cannot be watched folders or recursively watched subfolders."},
      {"destination is a link",
       [&](model::Config& c) {
         folder(c, root + "/w", true);
         // out-link points at a real directory and is still refused: a destination that is itself
         // a link is not followed.
         move_to(c, root + "/out-link");
       },
       "Not a regular directory (links are not allowed): " + root + "/out-link"},
      {"destination is a link written with a trailing slash",
       [&](model::Config& c) {
         folder(c, root + "/w", true);
         move_to(c, root + "/out-link/");
       },
       "Not a regular directory (links are not allowed): " + root + "/out-link/"},
      {"root destination",
       [&](model::Config& c) {
         folder(c, root + "/w", true);
         // "//" is still recognised as the filesystem root despite the doubled slash.
         set_actions(c, {{model::Action::Copy{"//"}}});
       },
       "A filesystem root cannot be a watched folder or destination."},
      {"destination below a file",
       [&](model::Config& c) {
         // root/file is a regular file, so looking up file/sub fails. The system's own "Not a
         // directory" text ends the message.
         support::write_file(root + "/file", "x");
         folder(c, root + "/w", true);
         move_to(c, root + "/file/sub");
       },
       "Folder is unavailable: " + root + "/file/sub: Not a directory"},
  };
  // Path checks on with an empty OffLimits, so only folder and destination rules apply, not the
  // profile or the Trash.
  run_cases(cases, true);
}

// The profile and the Trash are kept out of every rule's reach: no watched folder in them (nor one
// that would scan them as a subfolder) and no destination in them.
TEST_F(ValidatePaths, ProfileAndTrashAreOffLimits) {
  // places holds the profile and home Trash locations from model::locate, plus the user id "1000".
  // Per-user volume Trash folders such as .Trash-1000 and .Trash/1000 are matched by that id.
  const std::string root = dir.path();
  std::filesystem::create_directories(dir / "data/quorrel/sub");
  std::filesystem::create_directories(dir / "data/Trash/files");
  std::filesystem::create_directories(dir / "usb/.Trash-1000/files");
  std::filesystem::create_directories(dir / "usb/.Trash/1000/files");
  // data-link reaches the profile through a linked parent directory.
  std::filesystem::create_directory_symlink(dir / "data", dir / "data-link");
  const model::OffLimits places{model::locate(root + "/data/quorrel"), model::locate(root + "/data/Trash"), "1000"};
  const std::string in_profile = "Watched folders must not overlap Quorrel's profile: ";
  const std::string in_trash = "Watched folders must not overlap the Trash: ";
  const auto folder = [&](model::Config& c, std::string path, bool recursive) {
    c.folders[0].path = std::move(path);
    c.folders[0].recursive = recursive;
    // Every folder case also moves to root/out, so only the folder path can fail.
    set_actions(c, {{model::Action::Move{root + "/out"}}});
  };
  const auto move_to = [&](model::Config& c, std::string destination) {
    // Watches root/w recursively, which is clear of every off-limits place, so only the
    // destination can fail.
    folder(c, root + "/w", true);
    set_actions(c, {{model::Action::Copy{std::move(destination)}}});
  };
  std::vector<Case> cases = {
      {"the profile itself", [&](model::Config& c) { folder(c, root + "/data/quorrel/", false); },
       in_profile + root + "/data/quorrel/"},
      {"inside the profile", [&](model::Config& c) { folder(c, root + "/data/quorrel/sub", false); },
       in_profile + root + "/data/quorrel/sub"},
      {"the profile through a linked parent", [&](model::Config& c) { folder(c, root + "/data-link/quorrel", false); },
       in_profile + root + "/data-link/quorrel"},
      {"the profile in another letter case", [&](model::Config& c) { folder(c, root + "/data/Quorrel", false); },
       in_profile + root + "/data/Quorrel"},
      {"above the profile with subfolders", [&](model::Config& c) { folder(c, root + "/data", true); },
       in_profile + root + "/data"},
      {"above the profile without subfolders", [&](model::Config& c) { folder(c, root + "/data", false); }, "ok"},
      {"the home Trash's files", [&](model::Config& c) { folder(c, root + "/data/Trash/files", false); },
       in_trash + root + "/data/Trash/files"},
      {"a volume's Trash", [&](model::Config& c) { folder(c, root + "/usb/.Trash-1000/files", false); },
       in_trash + root + "/usb/.Trash-1000/files"},
      {"a volume's shared Trash", [&](model::Config& c) { folder(c, root + "/usb/.Trash/1000", false); },
       in_trash + root + "/usb/.Trash/1000"},
      {"another user's volume Trash", [&](model::Config& c) { folder(c, root + "/usb/.Trash-1001", false); }, "ok"},
      {"a volume with its Trash hidden inside", [&](model::Config& c) { folder(c, root + "/usb", true); }, "ok"},
      {"a destination in the profile", [&](model::Config& c) { move_to(c, root + "/data/quorrel"); },
       "Move/copy destinations cannot be in Quorrel's profile: " + root + "/data/quorrel"},
      {"a missing destination in the Trash", [&](model::Config& c) { move_to(c, root + "/data/Trash/files/new"); },
       "Move/copy destinations cannot be in the Trash: " + root + "/data/Trash/files/new"},
      {"a destination in a volume's Trash", [&](model::Config& c) { move_to(c, root + "/usb/.Trash-1000/files"); },
       "Move/copy destinations cannot be in the Trash: " + root + "/usb/.Trash-1000/files"},
      {"a destination above the profile", [&](model::Config& c) { move_to(c, root + "/data"); }, "ok"},
  };
  // The profile is refused when it is the folder, lies inside it, or sits under a recursively
  // watched folder, also through a link or in other letter case. The Trash's files and this user's
  // volume Trash are refused; another user's volume Trash is not.
  run_cases(cases, true, places);
  // Without path checks, nothing is located.
  run_cases({{"records only", [&](model::Config& c) { folder(c, root + "/data/quorrel", true); }, "ok"}}, false,
            places);
  // A scan never enters a hidden folder: a home folder watched with subfolders never reaches a
  // profile under .local, but a watched .local itself does.
  std::filesystem::create_directories(dir / "home/.local/share/quorrel");
  // This OffLimits has no Trash location; only a profile placed under a hidden .local folder is
  // off limits.
  const model::OffLimits hidden{model::locate(root + "/home/.local/share/quorrel"), {}, "1000"};
  // Because hidden folders are never scanned, a recursive /home cannot reach the profile and
  // passes. Watching .local itself does reach it.
  run_cases(
      {{"above a profile behind a hidden folder", [&](model::Config& c) { folder(c, root + "/home", true); }, "ok"},
       {"the hidden folder above the profile", [&](model::Config& c) { folder(c, root + "/home/.local", true); },
        in_profile + root + "/home/.local"}},
      true, hidden);
}

// A Trash's files/ or info/ reached under another name (a bind mount) is still the Trash: the home
// Trash's, and that of a volume, known by its device and inode, not by its path.
TEST_F(ValidatePaths, TheTrashUnderAnotherNameIsOffLimits) {
  const std::string root = dir.path();
  // Volume Trash folders carry the user id in their name, so the running process's effective id is
  // used to build and recognise them.
  const std::string uid = std::to_string(::geteuid());
  for (const char* sub : {"data/Trash/files", "data/Trash/info", "vol", "home-files", "home-info", "vol-files"})
    std::filesystem::create_directories(dir / sub);
  // A fresh tmpfs gives the volume its own device number. Without permission to mount, the test is
  // skipped.
  if (::mount("tmpfs", (root + "/vol").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs (needs the privilege to mount): " << std::strerror(errno);
  // Detaches the tmpfs when the test ends, including on a skip or a failed assertion. MNT_DETACH
  // lets the unmount go through even while the mount is still busy.
  struct Unmount {
    std::string point;
    ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
  } unmount{root + "/vol"};
  // Created after the mount, so this Trash lives on the tmpfs device.
  std::filesystem::create_directories(root + "/vol/.Trash-" + uid + "/files");
  // Exposes the home Trash's files under home-files. If bind mounts cannot be made, the test is
  // skipped.
  support::BindMount home_files(root + "/data/Trash/files", root + "/home-files");
  if (!home_files.active()) GTEST_SKIP() << home_files.why();
  support::BindMount home_info(root + "/data/Trash/info", root + "/home-info");
  support::BindMount vol_files(root + "/vol/.Trash-" + uid + "/files", root + "/vol-files");
  ASSERT_TRUE(home_info.active() && vol_files.active());
  // The volumes as the engine lists them, this tmpfs among them.
  model::OffLimits places{model::locate(root + "/nothing"), model::locate(root + "/data/Trash"), uid};
  // Each mounted volume is recorded by device number and top directory. This lets a volume Trash
  // reached through a bind mount be recognised by identity rather than by path.
  for (const platform::MountedVolume& volume : platform::mounted_volumes())
    places.volumes.push_back({static_cast<uint64_t>(volume.device), volume.top});

  const std::string in_trash = "Watched folders must not overlap the Trash: ";
  const std::string destination = "Move/copy destinations cannot be in the Trash: ";
  // Watches the given path while moving to root/out, so only the folder can fail.
  const auto watch = [&](model::Config& c, std::string path) {
    c.folders[0].path = std::move(path);
    set_actions(c, {{model::Action::Move{root + "/out"}}});
  };
  // Watches root/w and copies to the given path, so only the destination can fail.
  const auto copy_to = [&](model::Config& c, std::string path) {
    c.folders[0].path = root + "/w";
    set_actions(c, {{model::Action::Copy{std::move(path)}}});
  };
  // vol-files has no Trash-like name, yet it is refused; the volume itself is allowed as a
  // destination, since only its Trash is off limits.
  run_cases(
      {
          {"watched: the home Trash's files", [&](model::Config& c) { watch(c, root + "/home-files"); },
           in_trash + root + "/home-files"},
          {"watched: the home Trash's info", [&](model::Config& c) { watch(c, root + "/home-info"); },
           in_trash + root + "/home-info"},
          {"watched: a volume Trash's files", [&](model::Config& c) { watch(c, root + "/vol-files"); },
           in_trash + root + "/vol-files"},
          {"destination: the home Trash's files", [&](model::Config& c) { copy_to(c, root + "/home-files"); },
           destination + root + "/home-files"},
          {"destination: inside a volume Trash's files", [&](model::Config& c) { copy_to(c, root + "/vol-files/x"); },
           destination + root + "/vol-files/x"},
          {"the volume itself", [&](model::Config& c) { copy_to(c, root + "/vol"); }, "ok"},
      },
      true, places);
}

// One directory reached under two unrelated paths (a bind mount) is one folder for every
// comparison: watched folders overlap and destinations are watched.
TEST_F(ValidatePaths, AliasesOfOneDirectoryAreCompared) {
  // Bind mounts show w and the profile under paths that share nothing with them. Every refusal
  // here therefore has to come from comparing the directories themselves, not their path text.
  const std::string root = dir.path();
  std::filesystem::create_directories(dir / "alias");
  std::filesystem::create_directories(dir / "profile-alias");
  std::filesystem::create_directories(dir / "data/quorrel");
  // alias shows root/w under a second path. The test is skipped if bind mounts cannot be made.
  support::BindMount alias(root + "/w", root + "/alias");
  if (!alias.active()) GTEST_SKIP() << alias.why();
  support::BindMount profile_alias(root + "/data/quorrel", root + "/profile-alias");
  if (!profile_alias.active()) GTEST_SKIP() << profile_alias.why();
  // Only the profile is set: no Trash location and an empty user id.
  const model::OffLimits places{model::locate(root + "/data/quorrel"), {}, ""};

  // Watches root/w with the given recursive flag.
  const auto watch = [&](model::Config& c, bool recursive) {
    c.folders[0].path = root + "/w";
    c.folders[0].recursive = recursive;
  };
  // Makes a single copy action the rule's only action.
  const auto copy_to = [](model::Config& c, std::string destination) {
    set_actions(c, {{model::Action::Copy{std::move(destination)}}});
  };
  const std::string watched = "Move/copy destinations cannot be watched folders or recursively watched subfolders.";
  std::vector<Case> cases = {
      {"destination is the watched folder's alias",
       [&](model::Config& c) {
         // The destination is the watched folder under its alias, so it is refused as a watched
         // folder.
         watch(c, false);
         copy_to(c, root + "/alias");
       },
       watched},
      {"destination inside the alias of a folder watched with subfolders",
       [&](model::Config& c) {
         watch(c, true);
         // alias/sub/new does not exist, but its parent is w/sub under the alias, inside a folder
         // watched with subfolders.
         copy_to(c, root + "/alias/sub/new");
       },
       watched},
      {"destination inside the alias of a folder watched without them",
       [&](model::Config& c) {
         watch(c, false);
         // w is watched without subfolders, so alias/sub is allowed, just as w/sub would be.
         copy_to(c, root + "/alias/sub");
       },
       "ok"},
      {"a second folder at the alias",
       [&](model::Config& c) {
         watch(c, false);
         // alias/sub is w/sub under its other name, so this second folder overlaps the first.
         c.folders.push_back({uuid(2), "Alias", root + "/alias/sub", false});
         copy_to(c, root + "/out");
       },
       "Watched folders must not overlap: " + root + "/alias/sub"},
      {"a folder at the profile's alias",
       [&](model::Config& c) {
         // profile-alias is the profile under another name, and watching it is refused.
         c.folders[0].path = root + "/profile-alias";
         copy_to(c, root + "/out");
       },
       "Watched folders must not overlap Quorrel's profile: " + root + "/profile-alias"},
  };
  run_cases(cases, true, places);
}

// from_config copies the folders and rules and sets the format text. paused and theme are set
// here; the test compares only folders, rules and the format. validate checks the format first,
// matching case exactly, then the schema, and leaves exported_at unchecked.
TEST(RuleBundle, FormatThenConfigurationChecks) {
  model::Config config = base_config();
  config.paused = true;
  config.theme = model::ThemeMode::Dark;
  model::RuleBundle bundle = model::RuleBundle::from_config(config);
  EXPECT_EQ(bundle.format, "quorrel.rules");
  EXPECT_EQ(bundle.folders, config.folders);
  EXPECT_EQ(bundle.rules, config.rules);
  EXPECT_EQ(outcome(bundle.validate(false)), "ok");

  // The export time is not checked by validate.
  bundle.exported_at = "not a time";
  EXPECT_EQ(outcome(bundle.validate(false)), "ok");

  // Both the format and the schema are wrong, and the format message is the one reported. The
  // format must match exactly, letter case included.
  bundle.format = "Quorrel.Rules";
  bundle.schema_version = 3;
  EXPECT_EQ(outcome(bundle.validate(false)), "This is not a Quorrel rule export.");

  bundle.format = "quorrel.rules";
  // With the format right, the schema check now reports version 3.
  EXPECT_EQ(outcome(bundle.validate(false)), "Unsupported rule schema 3. This build supports version 1.");

  // Path checks are passed through.
  bundle.schema_version = 1;
  // A relative path passes with path checks off and fails with them on, which shows the flag
  // reaches the configuration checks.
  bundle.folders[0].path = "relative";
  EXPECT_EQ(outcome(bundle.validate(false)), "ok");
  EXPECT_EQ(outcome(bundle.validate(true)), "Choose an absolute folder path without '.' or '..': relative");
}

TEST(RuleBundle, FromConfigAlwaysWritesSchemaOneAndTheTimeNow) {
  model::Config config;
  // The config's schema 7 is not carried into the bundle.
  config.schema_version = 7;
  const model::RuleBundle bundle = model::RuleBundle::from_config(config);
  EXPECT_EQ(bundle.schema_version, 1u);
  // RFC 3339 in UTC with a numeric offset, never "Z".
  ASSERT_GE(bundle.exported_at.size(), 25u) << bundle.exported_at;
  EXPECT_TRUE(bundle.exported_at.ends_with("+00:00")) << bundle.exported_at;
  // Index 10 is the character right after the ten-character date, where the date and time are
  // joined.
  EXPECT_EQ(bundle.exported_at[10], 'T') << bundle.exported_at;
  EXPECT_TRUE(bundle.folders.empty());
}

// folder() returns the first folder whose id equals the text exactly. A later folder with the same
// id is never returned. An id that differs in one character, or an empty id, yields the error.
TEST(ConfigFolder, ExactTextLookup) {
  model::Config config = base_config();
  config.folders.push_back({kFolderId, "Second with same id", "/x", false});
  auto found = config.folder(kFolderId);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "Inbox");
  std::string upper = kFolderId;
  // Only the last character changes, from '1' to 'X', so the text no longer matches.
  upper[upper.size() - 1] = 'X';
  EXPECT_EQ(config.folder(upper).error().chain(), "Watched folder no longer exists.");
  EXPECT_EQ(config.folder("").error().chain(), "Watched folder no longer exists.");
}

// parse_uuid accepts the hyphenated (36 characters), plain hex (32), braced (38) and urn:uuid:
// prefixed (45) forms. Hex digits may be in either case, and so may the prefix. A braced value
// must be hyphenated, so 34 characters is a length error. Error positions count from 1: the "g" at
// the end of a 36-character string is reported at 36.
TEST(ParseUuid, FourForms) {
  const std::string hyphenated = "6F1C2A9E-7b3d-4e85-a0c4-9d2e1f7a3b56";
  struct UuidCase {
    std::string text;
    std::string expected;
  };
  const UuidCase cases[] = {
      {hyphenated, "ok"},
      {"6f1c2a9e7b3d4e85a0c49d2e1f7a3b56", "ok"},
      {"{" + hyphenated + "}", "ok"},
      {"urn:uuid:" + hyphenated, "ok"},
      {"UrN:UuId:" + hyphenated, "ok"},
      {"inbox", "invalid length: expected 32, 36, 38 or 45 characters, found 5"},
      {"", "invalid length: expected 32, 36, 38 or 45 characters, found 0"},
      {"6f1c2a9e-7b3d-4e85-a0c4-9d2e1f7a3b5g", "invalid character: expected a hexadecimal digit, found `g` at 36"},
      {"6f1c2a9e17b3d-4e85-a0c4-9d2e1f7a3b56", "invalid group separator: expected `-`, found `1` at 9"},
      {"6f1c2a9e-7b3d-4e85-a0c4-9d2e1f7a3b5 ",
       "invalid character: expected a hexadecimal digit, found byte 0x20 at 36"},
      {"[" + hyphenated + "]", "invalid character: expected `{`, found `[` at 1"},
      {"{" + hyphenated + ")", "invalid character: expected `}`, found `)` at 38"},
      {"{6f1c2a9e7b3d4e85a0c49d2e1f7a3b56}", "invalid length: expected 32, 36, 38 or 45 characters, found 34"},
      {"urn:uuiq:" + hyphenated, "invalid prefix: expected `urn:uuid:` before a hyphenated UUID"},
      {"urn:uuid:" + hyphenated.substr(0, 35) + "x",
       "invalid character: expected a hexadecimal digit, found `x` at 45"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(model::parse_uuid(c.text)), c.expected) << c.text;
  // A freshly generated id must parse as well.
  EXPECT_EQ(outcome(model::parse_uuid(model::random_uuid())), "ok");
}

}  // namespace
