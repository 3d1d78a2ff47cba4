// Opening the profile database: directory, schema, migration, default configuration, refusals.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "store/store.hpp"
#include "store_fixture.hpp"

namespace {

using store_test::database_file;
using store_test::open_store;
using store_test::RawDb;
using store_test::root;
using store_test::TempDir;

// Compared byte for byte with the settings column, so field order and compact spacing matter; it
// also serves as the prefix of the padded value in the size-limit cases below.
constexpr char kDefaultJson[] = R"({"schemaVersion":1,"folders":[],"rules":[],"paused":false,"theme":"light"})";

// What sqlite_master keeps of each statement of the schema: the text as written, with SQLite's
// own "CREATE TABLE name" in place of "CREATE TABLE IF NOT EXISTS name".
const char* const kStoredSchema[][2] = {
    {"activity",
     "CREATE TABLE activity (\n"
     "               id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp TEXT NOT NULL,\n"
     "               rule_name TEXT NOT NULL, source TEXT NOT NULL, outcome TEXT NOT NULL,\n"
     "               message TEXT NOT NULL, destinations TEXT NOT NULL\n"
     "             )"},
    {"pending_files",
     "CREATE TABLE pending_files (\n"
     "               run_id TEXT NOT NULL REFERENCES pending_runs(id) ON DELETE CASCADE,\n"
     "               fingerprint TEXT NOT NULL, PRIMARY KEY(run_id, fingerprint)\n"
     "             )"},
    {"pending_rules", "CREATE INDEX pending_rules ON pending_runs(rule_id,revision)"},
    {"pending_runs",
     "CREATE TABLE pending_runs (\n"
     "               id TEXT PRIMARY KEY, rule_id TEXT NOT NULL, revision TEXT NOT NULL,\n"
     "               json TEXT NOT NULL, retry_requested INTEGER NOT NULL DEFAULT 0\n"
     "             )"},
    {"processed",
     "CREATE TABLE processed (\n"
     "               rule_id TEXT NOT NULL, revision TEXT NOT NULL, fingerprint TEXT NOT NULL,\n"
     "               outcome TEXT NOT NULL, processed_at TEXT NOT NULL,\n"
     "               PRIMARY KEY(rule_id, revision, fingerprint)\n"
     "             )"},
    {"settings",
     "CREATE TABLE settings (\n"
     "               id INTEGER PRIMARY KEY CHECK(id=1), json TEXT NOT NULL\n"
     "             )"},
};

// The tables as an earlier version wrote them, before unfinished runs were journalled.
constexpr char kOlderSchema[] =
    "CREATE TABLE settings (id INTEGER PRIMARY KEY CHECK(id=1), json TEXT NOT NULL);"
    "CREATE TABLE processed (rule_id TEXT NOT NULL, revision TEXT NOT NULL, fingerprint TEXT NOT NULL,"
    " outcome TEXT NOT NULL, processed_at TEXT NOT NULL, PRIMARY KEY(rule_id, revision, fingerprint));"
    "CREATE TABLE activity (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp TEXT NOT NULL,"
    " rule_name TEXT NOT NULL, source TEXT NOT NULL, outcome TEXT NOT NULL,"
    " message TEXT NOT NULL, destinations TEXT NOT NULL);";

// The leading space joins it to the end of an existing activity message; after migration, only
// activity rows whose outcome was error carry it.
constexpr char kLegacySentence[] =
    " This result predates resumable recovery. Inspect and finish it manually; automatic retry is disabled.";

TEST(StoreOpen, FreshProfileGetsDirectorySchemaAndDefaultConfiguration) {
  TempDir tmp;
  // Neither the profile nor its parents exist yet, so opening must create the whole chain.
  const auto profile = root(tmp) / "a" / "b" / "profile";
  {
    // The store lives only in this scope, so the checks after it see the file as the store left
    // it.
    auto store = open_store(profile);
    auto config = store.config();
    ASSERT_TRUE(config) << config.error().chain();
    // Comparing with a default-constructed Config ties model::Config's defaults to kDefaultJson.
    EXPECT_EQ(*config, model::Config{});
    EXPECT_EQ(config->schema_version, 1u);
    EXPECT_FALSE(config->paused);
    EXPECT_EQ(config->theme, model::ThemeMode::Light);
  }
  ASSERT_TRUE(std::filesystem::is_directory(profile));
  ASSERT_TRUE(std::filesystem::is_regular_file(database_file(profile)));

  RawDb db(database_file(profile));
  // Names starting with sqlite_ are SQLite's own objects, such as the sequence table that
  // AUTOINCREMENT adds. Ordering by name matches the alphabetical order of kStoredSchema.
  auto schema = db.rows("SELECT name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
  ASSERT_EQ(schema.size(), std::size(kStoredSchema));
  for (size_t i = 0; i < schema.size(); ++i) {
    EXPECT_EQ(schema[i], std::string(kStoredSchema[i][0]) + "|" + kStoredSchema[i][1]);
  }
  EXPECT_EQ(db.value("SELECT json FROM settings"), kDefaultJson);
  // WAL mode is recorded in the database file, so a separate raw connection reports it too.
  EXPECT_EQ(db.value("PRAGMA journal_mode"), "wal");
  // id|seq|table|from|to|on_update|on_delete|match
  EXPECT_EQ(db.value("PRAGMA foreign_key_list(pending_files)"), "0|0|pending_runs|run_id|id|NO ACTION|CASCADE|NONE");
  // In the output above, NO ACTION on update and CASCADE on delete mean that deleting a pending
  // run also deletes its claimed files.
  EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
}

TEST(StoreOpen, ProfileDirectoryIsCreatedWithModeReducedByUmask) {
  TempDir tmp;
  // The umask is process-wide, so it is restored right after the call. With a umask of 027, a
  // directory created with mode 0777 ends up 0777 & ~027 = 0750.
  const mode_t old = ::umask(027);
  auto opened = store::Store::open(root(tmp) / "x" / "y");
  ::umask(old);
  ASSERT_TRUE(opened) << opened.error().chain();
  struct stat st {};
  ASSERT_EQ(::stat((root(tmp) / "x").c_str(), &st), 0);
  // This checks the intermediate directory "x", so parents get the reduced mode as well as the
  // profile itself.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(StoreOpen, ReopeningChangesNeitherSettingsNorHistory) {
  TempDir tmp;
  const auto file = database_file(root(tmp));
  { open_store(root(tmp)); }
  // The trailing spaces are there to prove that reopening neither reformats nor rewrites the
  // stored text.
  const std::string stored =
      R"({"schemaVersion":1,"folders":[],"rules":[],"paused":true,"theme":"dark"}  )";  // white space kept as is
  {
    RawDb db(file);
    db.exec("UPDATE settings SET json='" + stored + "'");
    db.exec("INSERT INTO processed VALUES('r','v','k','error','t')");
    db.exec(
        "INSERT INTO activity(timestamp,rule_name,source,outcome,message,destinations)"
        " VALUES('t','n','/s','error','Failed.','[]')");
  }
  auto store = open_store(root(tmp));
  auto config = store.config();
  ASSERT_TRUE(config) << config.error().chain();
  EXPECT_TRUE(config->paused);
  EXPECT_EQ(config->theme, model::ThemeMode::Dark);

  RawDb db(file);
  EXPECT_EQ(db.value("SELECT json FROM settings"), stored);
  EXPECT_EQ(db.value("SELECT outcome FROM processed"), "error");
  EXPECT_EQ(db.value("SELECT message FROM activity"), "Failed.");
}

TEST(StoreOpen, MigratesDatabaseWrittenBeforeTheRunJournalOnce) {
  TempDir tmp;
  const auto file = database_file(root(tmp));
  // Paused and "system" differ from the defaults, so the test shows that migration keeps the
  // settings row rather than resetting it.
  const std::string stored = R"({"schemaVersion":1,"folders":[],"rules":[],"paused":true,"theme":"system"})";
  {
    RawDb db(file);
    db.exec(kOlderSchema);
    db.exec("INSERT INTO settings VALUES(1,'" + stored + "')");
    db.exec(
        "INSERT INTO processed VALUES('r','v','k1','error','t1'),('r','v','k2','success','t2'),"
        "('r','v','k3','skipped','t3')");
    db.exec(
        "INSERT INTO activity(timestamp,rule_name,source,outcome,message,destinations) VALUES"
        "('t1','n','/a','error','Copy failed.','[]'),('t2','n','/b','success','1 action completed.','[\"/d\"]'),"
        "('t3','n','/c','skipped','Blocked.','[]')");
  }
  const std::vector<std::string> processed = {"k1|legacy_error|t1", "k2|success|t2", "k3|skipped|t3"};
  const std::vector<std::string> messages = {std::string("error|Copy failed.") + kLegacySentence,
                                             "success|1 action completed.", "skipped|Blocked."};
  // The second opening finds an already migrated database and must change nothing: no second
  // legacy sentence and no renamed outcomes.
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening == 0 ? "first opening" : "second opening");
    auto store = open_store(root(tmp));
    auto config = store.config();
    ASSERT_TRUE(config) << config.error().chain();
    EXPECT_EQ(config->theme, model::ThemeMode::System);

    RawDb db(file);
    EXPECT_EQ(db.rows("SELECT fingerprint, outcome, processed_at FROM processed ORDER BY fingerprint"), processed);
    EXPECT_EQ(db.rows("SELECT outcome, message FROM activity ORDER BY id"), messages);
    EXPECT_EQ(db.value("SELECT json FROM settings"), stored);
    // Migration adds the two journal tables and their index.
    EXPECT_EQ(
        db.value("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('pending_runs','pending_files','pending_rules')"),
        "3");
    EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
  }
}

TEST(StoreOpen, RefusesDatabaseThatIsASymbolicLink) {
  TempDir tmp;
  const auto elsewhere = root(tmp) / "elsewhere";
  { open_store(elsewhere); }  // a valid database the link points at
  const struct {
    const char* name;
    std::filesystem::path target;
  } cases[] = {{"to a valid database", database_file(elsewhere)}, {"dangling", root(tmp) / "missing.sqlite3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto profile = root(tmp) / (std::string("profile-") + c.name);
    std::filesystem::create_directories(profile);
    std::filesystem::create_symlink(c.target, database_file(profile));
    auto opened = store::Store::open(profile);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().chain(), "The profile database must not be a symbolic link.");
  }
  EXPECT_FALSE(std::filesystem::exists(root(tmp) / "missing.sqlite3"));
}

TEST(StoreOpen, ReportsWhatCouldNotBeCreatedOrOpened) {
  TempDir tmp;
  { std::ofstream(root(tmp) / "plain-file") << "x"; }
  const auto under_file = root(tmp) / "plain-file" / "profile";
  auto opened = store::Store::open(under_file);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().chain(), "Cannot create local profile " + under_file.string() + ": Not a directory");

  // A NUL byte would cut the path short in every system call: nothing is created at the shorter path.
  opened = store::Store::open(root(tmp) / std::string("short\0er", 7));
  ASSERT_FALSE(opened);
  // messages().back() is the innermost cause, and message() is the outermost context.
  EXPECT_EQ(opened.error().messages().back(), "file name contained an unexpected NUL byte");
  EXPECT_TRUE(opened.error().message().starts_with("Cannot create local profile "));
  EXPECT_FALSE(std::filesystem::exists(root(tmp) / "short"));

  // A directory at the database path makes the directory step succeed and the SQLite open fail.
  std::filesystem::create_directories(database_file(root(tmp) / "dir"));  // a directory in the file's place
  opened = store::Store::open(root(tmp) / "dir");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().chain(),
            "Cannot open " + database_file(root(tmp) / "dir").string() + ": unable to open database file");
}

// Another program's write transaction is waited out; a file that is no database is named with
// what the user may do, and left as it is.
TEST(StoreOpen, WaitsForAnotherWriterAndNamesADatabaseItCannotUse) {
  TempDir tmp;
  { open_store(root(tmp)); }
  // BEGIN IMMEDIATE takes the write lock, and the insert keeps the transaction open until the
  // thread commits.
  RawDb other(database_file(root(tmp)));
  other.exec(
      "BEGIN IMMEDIATE; INSERT INTO activity(timestamp,rule_name,source,outcome,message,destinations) "
      "VALUES('t','n','/a','success','m','[]')");
  // The commit comes after 1.5 s; opening succeeds only because it waits for the lock instead of
  // failing at once.
  std::thread committer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    other.exec("COMMIT");
  });
  auto opened = store::Store::open(root(tmp));
  // Joining before the check means the thread has finished using `other`.
  committer.join();
  EXPECT_TRUE(opened) << opened.error().chain();

  TempDir broken;
  const auto file = database_file(root(broken));
  { std::ofstream(file) << "not a database, and left as it is"; }
  opened = store::Store::open(root(broken));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().chain(), store::cannot_use_message(file.string()) + ": file is not a database");
  // The message is plain text built from the path, so a path that does not exist can be used to
  // check it.
  EXPECT_EQ(store::cannot_use_message("/p/quorrel.sqlite3"),
            "Cannot use the profile database /p/quorrel.sqlite3 (it was left as it is; close any other program that "
            "has it open, or move it aside to start with an empty profile)");
}

// A stored configuration that cannot be used stops the opening and is left exactly as it was.
TEST(StoreOpen, UnusableStoredConfigurationStopsOpeningAndIsKept) {
  // Trailing spaces bring the text to exactly kMaxConfigBytes. The first case shows that white
  // space after the JSON value is accepted and the length counts toward the limit; one more space
  // goes over it.
  const std::string padded_to_limit =
      kDefaultJson + std::string(store::Store::kMaxConfigBytes - std::strlen(kDefaultJson), ' ');
  const struct {
    const char* name;
    std::string sql_value;  // an SQL expression for the json column
    // A null message marks the case where opening must succeed.
    const char* message;    // the outermost message, or null when the opening succeeds
  } cases[] = {
      {"exactly the size limit", "'" + padded_to_limit + "'", nullptr},
      {"one byte over the limit", "'" + padded_to_limit + " '", "Stored configuration exceeds the supported size."},
      {"text after the value", std::string("'") + kDefaultJson + " x'",
       "Saved configuration is invalid; it has not been reset."},
      {"not JSON", "'settings'", "Saved configuration is invalid; it has not been reset."},
      {"fails validation", R"('{"schemaVersion":2,"folders":[],"rules":[],"paused":false,"theme":"light"}')",
       "Unsupported rule schema 2. This build supports version 1."},
      {"not text", "x'7b7d'", "Invalid column type Blob at index: 0, name: json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    { open_store(root(tmp)); }
    RawDb db(database_file(root(tmp)));
    db.exec("UPDATE settings SET json=" + c.sql_value);
    // quote() shows both the value and its type, so the comparison after opening would catch a
    // change of type as well as of content.
    const std::string before = db.value("SELECT quote(json) FROM settings");

    auto opened = store::Store::open(root(tmp));
    if (c.message == nullptr) {
      EXPECT_TRUE(opened) << opened.error().chain();
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message(), c.message) << opened.error().chain();
    }
    // This runs whether or not opening failed: the stored row is never rewritten.
    EXPECT_EQ(db.value("SELECT quote(json) FROM settings"), before);
  }
}

TEST(StoreOpen, ReadingAMissingSettingsRowIsADatabaseError) {
  TempDir tmp;
  auto store = open_store(root(tmp));
  // The temporary raw connection deletes the only settings row after the store has opened.
  RawDb(database_file(root(tmp))).exec("DELETE FROM settings");
  auto config = store.config();
  ASSERT_FALSE(config);
  // The underlying query error is reported as is, and no default configuration is substituted.
  EXPECT_EQ(config.error().chain(), "Query returned no rows");
}

}  // namespace
