/*
 * Exercises rule export and import through the engine's application state on the shared operations
 * fixture. Export writes a new owner-only, pretty-printed JSON bundle and refuses existing files
 * and disallowed locations. read_import decides which files may be read at all. import_rules maps
 * the bundle's folders onto stored ones by directory on disk and adds its rules. Each import
 * passes the generation the caller last saw, so the helpers read state->generation just before
 * calling, and every refusal is checked to leave the stored configuration and generation as they
 * were.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "engine/ops_fixture.hpp"
#include "engine/rule_files.hpp"
#include "model/pretty_writer.hpp"
#include "support/data_home.hpp"
#include "support/temp_dir.hpp"

namespace {

using ExportImportTest = ops_test::OpsTest;

// Collects the file names of one directory's entries and sorts them, so a listing compares equal
// whatever order iteration gives; used to show that a refused export leaves no stray file behind.
std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(directory)) names.push_back(e.path().filename());
  std::ranges::sort(names);
  return names;
}

// Folds read_import's result into one string, the error chain on failure and a fixed marker on
// success, so each case below is a single string comparison.
std::string read_error(const std::string& path) {
  auto read = engine::AppState::read_import(path);
  return read ? "(no error)" : read.error().chain();
}

// Saves one rule and exports it, then checks the file's permissions, its exact opening bytes, and
// that reading it back and writing it again reproduces the same text.
TEST_F(ExportImportTest, ExportWritesAPrivatePrettyBundle) {
  model::Config config = stored();
  auto r = rule("pdf", {move_to(dest)});
  config.rules.push_back(r);
  save(config);
  const std::string target = dir / "rules.json";
  ASSERT_TRUE(state->export_rules(target));

  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // Only the permission bits are compared: 0600 is read and write for the owner and nothing for
  // anyone else, with no set-id or sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const std::string text = support::read_file(target);
  EXPECT_TRUE(text.starts_with("{\n  \"format\": \"quorrel.rules\",\n  \"schemaVersion\": 1,\n")) << text;
  EXPECT_EQ(text.back(), '}');

  // The round trip: the bundle read back holds the stored folders and rules, and
  // write_bundle_pretty of it yields exactly the file's text, so the export adds no bytes beyond
  // that writer's output.
  auto bundle = engine::AppState::read_import(target);
  ASSERT_TRUE(bundle) << bundle.error().chain();
  EXPECT_EQ(bundle->folders, stored().folders);
  EXPECT_EQ(bundle->rules, stored().rules);
  EXPECT_EQ(model::write_bundle_pretty(*bundle), text);
}

// An existing file at the target is refused and left untouched; then each path in a table is
// refused with its own message.
TEST_F(ExportImportTest, ExportNeverReplacesAFile) {
  const std::string target = dir / "rules.json";
  support::write_file(target, "mine");
  auto refused = state->export_rules(target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(),
            "Export was not saved. Choose a new filename; existing files are never overwritten: File exists");
  EXPECT_EQ(support::read_file(target), "mine");
  // The listing holds only the fixture's entries and the user's own file, so the refused export
  // left no temporary or partial file.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dest", "inbox", "profile", "rules.json"}));

  struct Case {
    std::string target, error;
  };
  // Refusal order as exercised: empty and relative paths, a root with no parent, a missing parent
  // folder, a parent that is a file rather than a directory, a target inside the profile, and a
  // target in the Trash under the data home.
  const Case cases[] = {
      {"", "Export path must be absolute."},
      {"rules.json", "Export path must be absolute."},
      {"/", "Export needs a parent directory."},
      {dir / "missing/rules.json", "Folder is unavailable: " + (dir / "missing") + ": No such file or directory"},
      {dir / "rules.json/x.json", "Not a regular directory (links are not allowed): " + (dir / "rules.json")},
      {dir / "profile/rules.json", "Exports cannot be saved in Quorrel's profile: " + (dir / "profile/rules.json")},
      {support::data_home() + "/Trash/files/rules.json",
       "Exports cannot be saved in the Trash: " + support::data_home() + "/Trash/files/rules.json"},
  };
  // The Trash folder must exist; otherwise its case would fail as an unavailable folder instead of
  // with the Trash message.
  std::filesystem::create_directories(support::data_home() + "/Trash/files");
  for (const Case& c : cases) {
    auto result = state->export_rules(c.target);
    ASSERT_FALSE(result) << c.target;
    EXPECT_EQ(result.error().chain(), c.error) << c.target;
  }
}

// Builds one valid export and several variants of it on disk, then checks which of them
// read_import accepts and the message each refusal carries.
TEST_F(ExportImportTest, ReadImportAcceptsOnlySmallRegularBundleFiles) {
  ASSERT_TRUE(state->export_rules(dir / "rules.json"));
  const std::string valid = support::read_file(dir / "rules.json");
  std::filesystem::create_symlink(dir / "rules.json", dir / "link.json");
  // Padded with spaces to exactly kMaxImportBytes, the limit itself, which must still be accepted;
  // the next file is one byte over it.
  support::write_file(dir / "exact.json", valid + std::string(engine::kMaxImportBytes - valid.size(), ' '));
  support::write_file(dir / "large.json", valid + std::string(engine::kMaxImportBytes + 1 - valid.size(), ' '));
  support::write_file(dir / "empty.json", "");
  // Bytes before the opening brace, and text after the closing one in the next file, must both
  // make the file invalid JSON rather than be skipped.
  support::write_file(dir / "bom.json", "\xEF\xBB\xBF" + valid);
  support::write_file(dir / "trailing.json", valid + " x");
  std::string foreign = valid;
  // Only the letter case of the format marker changes (13 is its length), so the format check is
  // case-sensitive.
  foreign.replace(foreign.find("quorrel.rules"), 13, "Quorrel.rules");
  support::write_file(dir / "foreign.json", foreign);
  // Folders from another machine need not exist here: the user maps them before importing.
  std::string elsewhere = valid;
  elsewhere.replace(elsewhere.find(inbox), inbox.size(), "/nowhere/inbox");
  support::write_file(dir / "elsewhere.json", elsewhere);

  EXPECT_EQ(read_error(dir / "exact.json"), "(no error)");
  EXPECT_EQ(read_error(dir / "elsewhere.json"), "(no error)");
  const std::string not_regular = "Choose a regular JSON export, not a symbolic link.";
  EXPECT_EQ(read_error(dir / "link.json"), not_regular);
  // The Inbox is a directory and gets the same refusal as the link: anything but a regular file is
  // turned away.
  EXPECT_EQ(read_error(inbox), not_regular);
  EXPECT_EQ(read_error(dir / "missing.json"), "No such file or directory");
  EXPECT_EQ(read_error(dir / "large.json"), "Rule exports must be at most 2 MiB.");
  // A path with an embedded NUL byte is refused at the system-call level, giving the bare "Invalid
  // argument" text.
  EXPECT_EQ(read_error(std::string(dir / "rules.json") + std::string(1, '\0')), "Invalid argument");
  // Empty, prefixed and trailing-garbage files are all parse errors; only the message prefix is
  // fixed, and the parser's detail follows it.
  for (const char* name : {"empty.json", "bom.json", "trailing.json"}) {
    EXPECT_TRUE(read_error(dir / name).starts_with("Invalid Quorrel rule JSON: ")) << name << read_error(dir / name);
  }
  EXPECT_EQ(read_error(dir / "foreign.json"), "This is not a Quorrel rule export.");
}

// Fixture for import_rules: it builds a prepared foreign bundle and offers a helper that imports
// it against the current generation.
class ImportTest : public ops_test::OpsTest {
 protected:
  // A bundle from elsewhere: one folder at this Inbox's location, one at a new place.
  model::RuleBundle bundle() {
    // The second bundle folder needs a real directory. The first folder is the Inbox path with a
    // trailing slash, so matching has to resolve both paths.
    std::filesystem::create_directories(dir / "downloads");
    model::RuleBundle b;
    b.format = "quorrel.rules";
    b.exported_at = "2025-03-01T10:00:00+00:00";
    b.folders.push_back({model::random_uuid(), "Their inbox", inbox + "/", true});
    b.folders.push_back({model::random_uuid(), "Downloads", dir / "downloads", false});
    model::Rule first = rule("pdf", {move_to(dest)});
    first.folder_id = b.folders[0].id;
    // Marked enabled in the bundle, although the test below checks that every imported rule
    // arrives disabled.
    first.enabled = true;
    model::Rule second = rule("zip", {copy_to(dest)});
    second.folder_id = b.folders[1].id;
    b.rules = {first, second};
    return b;
  }
  // Reads the generation just before the call, so the import is never refused as stale;
  // RefusalsChangeNothing passes a wrong generation directly to import_rules.
  model::Status import(const model::RuleBundle& b, bool replace = false) {
    return state->import_rules(b, replace, state->generation.load());
  }
};

// Imports the same bundle twice. The second import reuses the Inbox match and the Downloads folder
// made by the first, and each import adds both rules again.
TEST_F(ImportTest, MatchesFoldersByLocationAndAddsRulesDisabled) {
  const auto b = bundle();
  // A preview approved before the import, used to check that the import invalidates it.
  const auto token = preview(rule("pdf", {move_to(dest)})).token;
  ASSERT_TRUE(import(b));
  ASSERT_TRUE(import(b));

  const model::Config config = stored();
  ASSERT_EQ(config.folders.size(), 2u);
  // The Inbox is matched by location despite the bundle's other name, id and trailing slash, so
  // the stored Inbox keeps its own name and id.
  EXPECT_EQ(config.folders[0], folder);  // reused: its name and id stay
  EXPECT_EQ(config.folders[1].name, "Downloads");
  EXPECT_EQ(config.folders[1].path, dir / "downloads");
  // A newly added folder gets a fresh id rather than the bundle's.
  EXPECT_NE(config.folders[1].id, b.folders[1].id);
  ASSERT_EQ(config.rules.size(), 4u);
  std::vector<std::string> ids;
  // Rules arrive in bundle order on each import, so rule i copies bundle rule i % 2 and belongs to
  // folder i % 2: index 0 is the Inbox with the pdf rule, index 1 is Downloads with the zip rule.
  for (size_t i = 0; i < config.rules.size(); ++i) {
    const model::Rule& r = config.rules[i];
    EXPECT_FALSE(r.enabled);
    EXPECT_EQ(r.name, b.rules[i % 2].name);
    EXPECT_EQ(r.folder_id, config.folders[i % 2].id);
    EXPECT_EQ(r.id.size(), 36u);
    ids.push_back(r.id);
  }
  // Sorted so that adjacent_find detects any duplicate: importing the same bundle twice must still
  // yield four distinct ids.
  std::ranges::sort(ids);
  EXPECT_EQ(std::ranges::adjacent_find(ids), ids.end());
  // The import changed the configuration, so the approval taken before it can no longer be run.
  EXPECT_FALSE(state->run_preview(token));
}

// With replace set, the stored txt rule and the stored Inbox entry are dropped, and only the
// bundle's two folders and two rules remain.
TEST_F(ImportTest, ReplaceLeavesOnlyTheBundle) {
  model::Config config = stored();
  config.rules.push_back(rule("txt", {move_to(dest)}));
  save(config);
  ASSERT_TRUE(import(bundle(), true));
  const model::Config now = stored();
  ASSERT_EQ(now.folders.size(), 2u);
  // Unlike a merge, replace takes the bundle's folder under a fresh id and the bundle's name
  // instead of reusing the stored Inbox.
  EXPECT_NE(now.folders[0].id, folder.id);
  EXPECT_EQ(now.folders[0].name, "Their inbox");
  EXPECT_EQ(now.folders[0].path, inbox);  // the resolved location, without the trailing slash
  ASSERT_EQ(now.rules.size(), 2u);
  EXPECT_EQ(now.rules[0].name, "Tidy pdf");
}

// Matching goes by the directory on disk: letter case names another directory here, and a folder
// saved under a linked parent is the same directory as its resolved form.
TEST_F(ImportTest, AFolderIsReusedOnlyWhenItIsTheSameDirectory) {
  // Two directories whose names differ only in letter case, which can exist side by side on a
  // case-sensitive file system.
  std::filesystem::create_directories(dir / "Photos");
  std::filesystem::create_directories(dir / "photos");
  model::Config config = stored();
  config.folders.push_back({model::random_uuid(), "Photos", dir / "Photos", false});
  save(config);
  const model::Config before = stored();
  auto b = bundle();
  // The bundle's second folder now names the lowercase directory. It is not the stored Photos, so
  // it would be added beside it, and the import is refused with the overlap message.
  b.folders[1] = {b.folders[1].id, "Their photos", dir / "photos", false};
  auto refused = import(b);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "Watched folders must not overlap: " + (dir / "photos"));
  EXPECT_EQ(stored(), before);

  // Replaced by a folder saved through a link to its parent, the Inbox matches its own export.
  std::filesystem::create_directory_symlink(dir.path(), dir / "linked");
  // A configuration whose only folder reaches the Inbox through the symlinked parent, keeping the
  // original folder id.
  model::Config linked;
  linked.folders.push_back({folder.id, "Inbox", dir / "linked/inbox", true});
  save(linked);
  const std::string target = dir / "rules.json";
  ASSERT_TRUE(state->export_rules(target));
  auto exported = engine::AppState::read_import(target);
  ASSERT_TRUE(exported) << exported.error().chain();
  // rule() points at folder.id, which is also the folder id in the exported bundle, so this rule
  // belongs to the linked Inbox.
  exported->rules.push_back(rule("pdf", {move_to(dest)}));
  auto imported = import(*exported);
  ASSERT_TRUE(imported) << imported.error().chain();
  const model::Config after = stored();
  ASSERT_EQ(after.folders.size(), 1u);
  // The folder resolved through the link is the same directory, so the stored folder is reused
  // unchanged, link path included, and no second folder appears.
  EXPECT_EQ(after.folders[0], linked.folders[0]);
  ASSERT_EQ(after.rules.size(), 1u);
  EXPECT_EQ(after.rules[0].folder_id, folder.id);
}

// Each refusal below must leave both the stored configuration and the generation counter
// unchanged; both are checked once at the end.
TEST_F(ImportTest, RefusalsChangeNothing) {
  const model::Config before = stored();
  const uint64_t seen = state->generation.load();
  auto b = bundle();

  // A generation one ahead of the real one stands for a configuration the caller has not seen.
  auto refused = state->import_rules(b, false, seen + 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "Configuration changed elsewhere. Refresh and review before saving or running.");

  // The same Inbox location without recursion conflicts with the stored recursive Inbox.
  b.folders[0].recursive = false;
  refused = import(b);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "Folder 'Inbox' is already watched with different recursion settings.");

  b = bundle();
  // A destination inside the recursively watched Inbox.
  b.rules[0].actions = {move_to(inbox)};
  refused = import(b);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(),
            "Move/copy destinations cannot be watched folders or recursively watched subfolders.");

  // A bundle whose folder is this profile: its rules would take the live database.
  b = bundle();
  // Pointing the second folder at the profile directory is refused before any of its rules are
  // considered.
  b.folders[1].path = dir / "profile";
  b.rules[1].conditions = {model::Condition{model::Condition::Extension{"sqlite3"}}};
  b.rules[1].actions = {move_to(dest)};
  refused = import(b);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "Watched folders must not overlap Quorrel's profile: " + (dir / "profile"));

  // Once shutting_down is set, even an otherwise valid bundle is refused.
  state->shutting_down = true;
  refused = import(bundle());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "Quorrel is shutting down.");

  EXPECT_EQ(stored(), before);
  EXPECT_EQ(state->generation.load(), seen);
}

}  // namespace
