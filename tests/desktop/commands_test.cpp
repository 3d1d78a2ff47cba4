/*
 * Tests the desktop command host end to end through CommandsFixture: each test calls a command by
 * name with JSON arguments and compares the whole Answer, an ok flag and a text, with the exact
 * text expected, then checks the stored configuration, the engine's generation counter and the
 * autostart folder for side effects. Later tests run commands through dispatch, which answers
 * through a callback, while the run lock is held or beside a live engine. The last two suites
 * check the fixed set of command names and parse_request, which turns a bridge message into a
 * command, its args and the optional known, wait and id fields, or into one error text.
 */
#include "desktop/commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/commands_fixture.hpp"
#include "model/config.hpp"
#include "support/temp_dir.hpp"

namespace desktop_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Commands adds nothing to the fixture; it only gives the TEST_F cases below their suite name.
class Commands : public CommandsFixture {};

// A complete stored configuration, with members in the order the compact writer puts them; tests
// splice it in as the config argument, and one test inserts it straight into the settings row.
constexpr const char* kConfig = R"({"schemaVersion":1,"folders":[],"rules":[],"paused":false,"theme":"light"})";
// An empty rule bundle that is valid both as import_rules' bundle and as the content of a file for
// read_import, which answers it unchanged.
constexpr const char* kBundle =
    R"({"format":"quorrel.rules","schemaVersion":1,"exportedAt":"2026-01-02T03:04:05+00:00","folders":[],"rules":[]})";

// Replaces every occurrence of marker with value and returns the copy. The search resumes after
// the inserted value, so a value that contains the marker is not replaced again: with("A-A", "A",
// "AB") finds 0 and gives "AB-A", resumes at 2, finds 3 and gives "AB-AB", then resumes at 5 and
// stops.
std::string with(std::string text, std::string_view marker, std::string_view value) {
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
  return text;
}

// One table row: the command name, its arguments as JSON text, and the exact error text the host
// must answer.
struct ArgumentRow {
  const char* command;
  std::string args;
  std::string expected;
};

// Every row is refused before any work starts, and leaves the profile and the login item as they were.
TEST_F(Commands, ArgumentErrorsNameTheKeyAndTheCommandAndChangeNothing) {
  // Held as std::string so the rows can build their arguments with + concatenation.
  const std::string cfg = kConfig;
  const std::string bundle = kBundle;
  // The generation rows cover how a JSON number is typed: 3.0, -0 and 1e3 are parsed as floating
  // point and refused as such, -1 is an integer out of range, and 18446744073709551616, which is
  // 2^64 and one past the u64 maximum, only fits a double, so the message shows the double's text.
  const std::vector<ArgumentRow> rows = {
      // The first argument in the command's order is the one reported.
      {"save_config", R"({"config":5,"generation":3.0})",
       "invalid args `config` for command `save_config`: invalid type: integer `5`, expected struct Config"},
      {"save_config", R"({"generation":0})", "invalid args `config` for command `save_config`: missing required key"},
      {"save_config", R"({"config":)" + cfg + R"(,"generation":3.0})",
       "invalid args `generation` for command `save_config`: invalid type: floating point `3.0`, expected u64"},
      {"save_config", R"({"config":)" + cfg + R"(,"generation":-1})",
       "invalid args `generation` for command `save_config`: invalid value: integer `-1`, expected u64"},
      {"save_config", R"({"config":)" + cfg + R"(,"generation":-0})",
       "invalid args `generation` for command `save_config`: invalid type: floating point `-0.0`, expected u64"},
      {"save_config", R"({"config":)" + cfg + R"(,"generation":1e3})",
       "invalid args `generation` for command `save_config`: invalid type: floating point `1000.0`, expected u64"},
      {"save_config", R"({"config":)" + cfg + R"(,"generation":18446744073709551616})",
       "invalid args `generation` for command `save_config`: invalid type: floating point `1.8446744073709552e+19`, "
       "expected u64"},
      {"save_config", R"({"config":)" + cfg + R"(,"generation":"0"})",
       "invalid args `generation` for command `save_config`: invalid type: string \"0\", expected u64"},
      {"save_config", R"({"config":)" + cfg + R"(,"generation":null})",
       "invalid args `generation` for command `save_config`: invalid type: null, expected u64"},
      {"save_config", R"({"config":)" + cfg + "}",
       "invalid args `generation` for command `save_config`: missing required key"},
      // Members are read in ascending key order; missing ones are looked for afterwards, in declaration order.
      {"save_config", R"({"config":{"folders":5,"paused":false,"rules":[],"schemaVersion":1},"generation":0})",
       "invalid args `config` for command `save_config`: invalid type: integer `5`, expected a sequence"},
      {"save_config", R"({"config":{"folders":[],"paused":false,"rules":[]},"generation":0})",
       "invalid args `config` for command `save_config`: missing field `schemaVersion`"},
      {"save_config",
       R"({"config":{"folders":[],"paused":false,"rules":[],"schemaVersion":1,"theme":"light","x":null},"generation":0})",
       "invalid args `config` for command `save_config`: unknown field `x`, expected one of `schemaVersion`, "
       "`folders`, `rules`, `paused`, `theme`"},
      {"save_config", R"({"config":[1,[],[],false],"generation":0})",
       "invalid args `config` for command `save_config`: invalid length 4, expected struct Config with 5 elements"},
      {"import_rules", R"({"bundle":5,"replace":"yes","generation":-1})",
       "invalid args `bundle` for command `import_rules`: invalid type: integer `5`, expected struct RuleBundle"},
      {"import_rules", R"({"bundle":)" + bundle + R"(,"replace":"yes","generation":-1})",
       "invalid args `replace` for command `import_rules`: invalid type: string \"yes\", expected a boolean"},
      {"import_rules", R"({"bundle":)" + bundle + R"(,"replace":true,"generation":-1})",
       "invalid args `generation` for command `import_rules`: invalid value: integer `-1`, expected u64"},
      {"import_rules", R"({"bundle":[],"replace":true,"generation":0})",
       "invalid args `bundle` for command `import_rules`: invalid length 0, expected struct RuleBundle with 5 "
       "elements"},
      {"preview_rule", "{}", "invalid args `rule` for command `preview_rule`: missing required key"},
      {"preview_rule", R"({"rule":"r"})",
       "invalid args `rule` for command `preview_rule`: invalid type: string \"r\", expected struct Rule"},
      {"run_preview", R"({"token":null})",
       "invalid args `token` for command `run_preview`: invalid type: null, expected a string"},
      // Arguments that are no object lack every key.
      {"run_preview", "[]", "invalid args `token` for command `run_preview`: missing required key"},
      {"run_preview", "null", "invalid args `token` for command `run_preview`: missing required key"},
      // Keys compare byte for byte.
      {"discard_preview", R"({"Token":"t"})",
       "invalid args `token` for command `discard_preview`: missing required key"},
      {"export_rules", R"({"path":5})",
       "invalid args `path` for command `export_rules`: invalid type: integer `5`, expected a string"},
      {"read_import", R"({"path":true})",
       "invalid args `path` for command `read_import`: invalid type: boolean `true`, expected a string"},
      {"read_import", R"({"path":["/a"]})",
       "invalid args `path` for command `read_import`: invalid type: sequence, expected a string"},
      {"set_startup", R"({"enabled":"true"})",
       "invalid args `enabled` for command `set_startup`: invalid type: string \"true\", expected a boolean"},
      {"set_startup", R"({"enabled":1})",
       "invalid args `enabled` for command `set_startup`: invalid type: integer `1`, expected a boolean"},
      {"set_startup", R"({"enabled":{}})",
       "invalid args `enabled` for command `set_startup`: invalid type: map, expected a boolean"},
      {"get_Snapshot", "{}", "unknown command \"get_Snapshot\""},
  };
  // Read once before the loop; every row must leave the stored configuration equal to it, so a row
  // that got as far as the store fails here.
  const model::Config before = stored();
  for (const ArgumentRow& row : rows) {
    // All rows run in one test body, so the trace is what names the row that failed.
    SCOPED_TRACE(std::string(row.command) + " " + row.args);
    EXPECT_EQ(call(row.command, row.args), error(row.expected));
    // A generation still at 0 after each row shows that no save or import reached the engine.
    EXPECT_EQ(state->generation.load(), 0u);
    EXPECT_EQ(stored(), before);
  }
  // No row may create the autostart folder, which is where a set_startup that ran would write.
  EXPECT_FALSE(std::filesystem::exists(autostart));
}

TEST_F(Commands, GenerationZeroIsReadAsZeroAndExtraKeysAreIgnored) {
  const std::string cfg = kConfig;
  // The fresh engine is at generation 0, so this save matches it, answers the JSON text null and
  // raises the generation to 1; the unknown "extra" key with nested content does not make it fail.
  EXPECT_EQ(call("save_config", R"({"config":)" + cfg + R"(,"generation":0,"extra":[1,{"x":null}]})"), ok("null"));
  EXPECT_EQ(state->generation.load(), 1u);
  // The generation sent is the engine's to judge.
  EXPECT_EQ(call("save_config", R"({"config":)" + cfg + R"(,"generation":0})"),
            error("Configuration changed elsewhere. Refresh and review before saving or running."));
  // Key order in the arguments object does not matter: generation comes first here, and with the
  // current value 1 the save succeeds and moves it to 2.
  EXPECT_EQ(call("save_config", R"({"generation":1,"config":)" + cfg + "}"), ok("null"));
  EXPECT_EQ(state->generation.load(), 2u);

  // Commands without arguments ignore whatever they receive.
  for (const char* args : {"{}", R"({"token":5,"x":[1]})", "null", "[1,2]"}) {
    // The trace names which of the four argument forms failed.
    SCOPED_TRACE(args);
    EXPECT_EQ(call("clear_activity", args), ok("null"));
    EXPECT_EQ(call("retry_failures", args), ok("null"));
    // The snapshot text depends on the profile, so only its ok flag is checked here.
    EXPECT_TRUE(call("get_snapshot", args).ok);
  }
  // Discarding a token that never existed answers null, and the extra key is again passed over.
  EXPECT_EQ(call("discard_preview", R"({"token":"no such token","other":true})"), ok("null"));
}

TEST_F(Commands, EmptyTokensAndPathsReachTheEngine) {
  // An empty string is a valid token argument, so it passes argument checking and is refused only
  // by the engine, as an unknown preview.
  EXPECT_EQ(call("run_preview", R"({"token":""})"), error("Preview expired or was already used. Preview again."));
  EXPECT_EQ(call("discard_preview", R"({"token":""})"), ok("null"));
  // Empty paths reach the engine as well: export_rules refuses a path that is not absolute, and
  // read_import answers the system's error from opening the file.
  EXPECT_EQ(call("export_rules", R"({"path":""})"), error("Export path must be absolute."));
  EXPECT_EQ(call("read_import", R"({"path":""})"), error("No such file or directory"));
}

TEST_F(Commands, EngineErrorChainsAreJoinedOutermostFirst) {
  const std::string target = dir / "taken.json";
  // The target already exists, so the export must refuse rather than overwrite it; the joined
  // message ends with the system's reason.
  support::write_file(target, "mine");
  EXPECT_EQ(call("export_rules", json{{"path", target}}.dump()),
            error("Export was not saved. Choose a new filename; existing files are never overwritten: File exists"));
  // The file keeps its content, showing the refused export wrote nothing to it.
  EXPECT_EQ(support::read_file(target), "mine");

  // The join itself, over a chain of three messages and over work that throws.
  std::promise<desktop::Outcome<int>> joined;
  // background runs the first function on the pool and hands its result, as an Outcome, to the
  // second; here the result is an error with two contexts wrapped around a root message.
  desktop::background(
      pool, "chain",
      [] { return model::Result<int>(model::fail(model::Error("root").context("middle").context("outer"))); },
      [&](desktop::Outcome<int> outcome) { joined.set_value(std::move(outcome)); });
  // get blocks until the completion callback has set the promise, on whatever thread background
  // used.
  auto chain = joined.get_future().get();
  ASSERT_FALSE(chain);
  // The contexts are joined outermost first with ": ": root wrapped by middle, then by outer,
  // gives "outer: middle: root".
  EXPECT_EQ(chain.error(), "outer: middle: root");

  std::promise<desktop::Outcome<void>> thrown;
  // A task that throws is turned into an error Outcome that names the label passed in
  // ("save_config") and the exception's message, rather than the exception reaching the caller.
  desktop::background(
      pool, "save_config", []() -> model::Status { throw std::runtime_error("boom"); },
      [&](desktop::Outcome<void> outcome) { thrown.set_value(std::move(outcome)); });
  auto panicked = thrown.get_future().get();
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error(), "Background command failed: task `save_config` panicked with message: boom");
}

TEST_F(Commands, WithoutRegisteredStateOnlyReadImportAnswers) {
  const std::string file = dir / "rules.json";
  support::write_file(file, kBundle);
  // A second host on the same pool that is never given register_state.
  desktop::CommandHost bare(login(), pool);
  // read_import needs no engine state, so it answers even here, with the file's text as it is.
  EXPECT_EQ(bare.call("read_import", json{{"path", file}}), ok(kBundle));
  for (const char* command : {"get_snapshot", "save_config", "preview_rule", "run_preview", "discard_preview",
                              "export_rules", "import_rules", "clear_activity", "retry_failures", "set_startup"}) {
    SCOPED_TRACE(command);
    // The state is resolved before the arguments, so these arguments are never looked at.
    EXPECT_EQ(bare.call(command, json::parse("{}")),
              error(std::string("state not registered for command `") + command + "`"));
  }
  // The failed set_startup did not get as far as the login item's folder.
  EXPECT_FALSE(std::filesystem::exists(autostart));
}

TEST_F(Commands, SnapshotAnswerOfAFreshProfile) {
  // A fresh profile answers generation 0, an engine status still starting, no activity and startup
  // not enabled but available; the fixture's profile path is spliced in for the PROFILE marker.
  EXPECT_EQ(call("get_snapshot"),
            ok(with(R"({"config":{"schemaVersion":1,"folders":[],"rules":[],"paused":false,"theme":"light"},)"
                    R"("generation":0,"status":{"state":"starting","lastScan":null,"issues":[],"nativeWatches":0},)"
                    R"("activity":[],"processedCount":0,"profile":"PROFILE","isolated":false,)"
                    R"("startup":{"enabled":false,"available":true,"message":null}})",
                    "PROFILE", profile)));
}

TEST_F(Commands, SnapshotThatFailsAnswersTheEngineMessage) {
  // An unterminated JSON list in the settings row makes the stored configuration unreadable; the
  // snapshot answers the engine's message with the parser's reason appended.
  exec_sql("UPDATE settings SET json='[1' WHERE id=1");
  EXPECT_EQ(
      call("get_snapshot"),
      error("Saved configuration is invalid; it has not been reset: EOF while parsing a list at line 1 column 2"));
}

// The answer is built again only after a change the snapshot shows: the engine's own (counted by
// it), another program's write to the store (a second connection), seen on the very next read,
// and the login-startup state, read afresh every time. A write of the engine's own connection that
// it does not count is not looked for: the check is of the store's version, not a read of the row.
TEST_F(Commands, SnapshotIsBuiltAgainOnlyAfterAChange) {
  // The reference answer, which every later read with no shown change must equal byte for byte.
  const desktop::Answer first = call("get_snapshot");
  ASSERT_TRUE(first.ok) << first.text;
  {
    auto db = engine::lock(state->store);
    // pause writes through the engine's own store connection under its lock; the next snapshot
    // still equals first, so this write does not cause the answer to be built again.
    ASSERT_TRUE((*db)->pause());
  }
  // The answer is kept from before, so it still shows the configuration as unpaused.
  EXPECT_EQ(call("get_snapshot"), first);

  // exec_sql writes through a second connection, changing only the theme; the very next snapshot
  // already shows it.
  exec_sql(R"(UPDATE settings SET json='{"schemaVersion":1,"folders":[],"rules":[],"paused":false,"theme":"dark"}')");
  const std::string dark = with(first.text, R"("theme":"light")", R"("theme":"dark")");
  EXPECT_EQ(call("get_snapshot"), ok(dark));
  // Asked again with no further change, the rebuilt answer stays the same.
  EXPECT_EQ(call("get_snapshot"), ok(dark));

  // The startup state is read every time, so enabling it changes the answer without anything
  // written to the store.
  ASSERT_EQ(call("set_startup", R"({"enabled":true})"), ok("null"));
  EXPECT_EQ(call("get_snapshot"), ok(with(dark, R"("startup":{"enabled":false)", R"("startup":{"enabled":true)")));
}

// What another program does to the settings row is told on the next snapshot, in the store's
// words, whether the engine still runs or has stopped on it: a row that does not read, a row
// removed, a row put back.
TEST_F(Commands, SnapshotTellsWhatAnotherProgramDidToTheSettingsRow) {
  // Dropping the fixture's host and state first leaves this profile to the engine started next.
  host.reset();
  state.reset();
  auto started = engine::AppState::start(profile, false);
  ASSERT_TRUE(started) << started.error().chain();
  std::shared_ptr<engine::AppState> running = *started;
  desktop::CommandHost live(login(), pool);
  live.register_state(running);
  auto snapshot = [&] { return live.call("get_snapshot", json::object()); };
  // Reads the engine's status under its lock, reporting Error when the lock cannot be taken.
  auto engine_state = [&] {
    auto status = engine::lock(running->status);
    return status ? (*status)->state : engine::EngineState::Error;
  };
  // Waits until the engine has left Starting, so what follows runs against a running engine.
  ASSERT_TRUE(engine_test::eventually([&] { return engine_state() != engine::EngineState::Starting; }));
  const desktop::Answer first = snapshot();
  ASSERT_TRUE(first.ok) << first.text;

  const std::string garbage =
      "Saved configuration is invalid; it has not been reset: expected value at line 1 column 1";
  exec_sql("UPDATE settings SET json='garbage' WHERE id=1");
  // The unreadable row is reported on the next snapshot at once, with the store's parser message,
  // while the engine still runs.
  EXPECT_EQ(snapshot(), error(garbage)) << "while the engine runs";
  running->signal();
  // After signal, the engine is waited on until it reports Error, having stopped on the unreadable
  // row; the snapshot still gives the same store message.
  ASSERT_TRUE(engine_test::eventually([&] { return engine_state() == engine::EngineState::Error; }));
  EXPECT_EQ(snapshot(), error(garbage)) << "once the engine stopped on it";

  exec_sql("DELETE FROM settings");
  // With the row deleted, the answer is the store's own message for a query with no result.
  EXPECT_EQ(snapshot(), error("Query returned no rows"));
  // Putting kConfig back under id 1 makes the snapshot succeed again, now carrying the stopped
  // engine's error state and its message.
  exec_sql(std::string("INSERT INTO settings(id,json) VALUES(1,'") + kConfig + "')");
  const desktop::Answer back = snapshot();
  ASSERT_TRUE(back.ok) << back.text;
  EXPECT_NE(back.text.find(R"("state":"error","lastScan":)"), std::string::npos) << back.text;
  EXPECT_NE(back.text.find("Engine stopped: " + garbage + ". Restart Quorrel"), std::string::npos) << back.text;
  // Nothing of the stopped engine changes any more: only the store's version says the row went.
  exec_sql("DELETE FROM settings");
  // The stopped engine no longer changes anything, so only the store's version tells the snapshot
  // that the row went again.
  EXPECT_EQ(snapshot(), error("Query returned no rows")) << "after an answer the stopped engine kept";
  // The engine started in this test is not the fixture's, so the test shuts it down itself.
  ASSERT_TRUE(running->shutdown());
}

TEST_F(Commands, PreviewRunAndSnapshotAnswers) {
  // A name with a quotation mark, a reverse solidus, a line feed and a non-ASCII letter.
  const std::string name = "x\"y\\z\n\xc3\xa9.txt";
  support::write_file(watched + "/" + name, "hello");
  // Copying to dest and then trashing the source gives the preview two steps on a single entry.
  model::Rule copy_then_trash = rule;
  copy_then_trash.actions = {engine_test::copy_to(dest), model::Action{model::Action::Trash{}}};
  save(config_with({copy_then_trash}));
  // Recorded so the snapshot after the run can be checked to show this same generation.
  const uint64_t generation = state->generation.load();

  // The rule is sent back as the store wrote it, so the preview is of exactly the saved rule.
  json rule_json = json::parse(stored().to_json())["rules"][0];
  auto preview = call("preview_rule", json{{"rule", rule_json}}.dump());
  ASSERT_TRUE(preview.ok) << preview.text;
  // The token is not known beforehand, so it is taken from the answer and spliced into the
  // expected text.
  const std::string token = json::parse(preview.text)["token"].get<std::string>();
  // The path as it appears inside a JSON string: the quotation mark and reverse solidus are
  // escaped, the line feed becomes backslash and n, and the non-ASCII bytes stay raw.
  const std::string source = watched + "/x\\\"y\\\\z\\n\xc3\xa9.txt";
  // Built inside out: each with fills one marker of the template, TOKEN first, then DEST and SRC
  // with the escaped paths.
  EXPECT_EQ(preview.text,
            with(with(with(with(R"({"token":"TOKEN","ruleName":"File text","entries":[{"source":"SRC","bytes":5,)"
                                R"("steps":[{"kind":"copy","source":"SRC","destination":"DEST","noOp":false},)"
                                R"({"kind":"trash","source":"SRC","destination":null,"noOp":false}],)"
                                R"("blocked":null,"previouslyProcessed":false,"resuming":false}],)"
                                R"("truncated":false,"omittedEntries":0})",
                                "TOKEN", token),
                           "DEST", dest + "/x\\\"y\\\\z\\n\xc3\xa9.txt"),
                      "SRC", source),
                 "\n", "\\n"));

  // The token runs once, with its one entry succeeding; a second run of the same token is refused
  // because it is spent.
  EXPECT_EQ(call("run_preview", json{{"token", token}}.dump()), ok(R"({"succeeded":1,"skipped":0,"failed":0})"));
  EXPECT_EQ(call("run_preview", json{{"token", token}}.dump()),
            error("Preview expired or was already used. Preview again."));
  // The copy step ran: the destination holds the source's content.
  EXPECT_EQ(support::read_file(dest + "/" + name), "hello");

  // The activity entry, member by member.
  auto snapshot = call("get_snapshot");
  ASSERT_TRUE(snapshot.ok) << snapshot.text;
  // The timestamp and message of the entry are not fixed, so they are taken from the stored entry;
  // json_string writes the message as a JSON string literal.
  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  const std::string expected_entry = with(with(with(R"({"id":1,"timestamp":"TS","ruleName":"File text","source":"SRC",)"
                                                    R"("outcome":"success","message":MSG,"destinations":["DEST"]})",
                                                    "TS", entries[0].timestamp),
                                               "MSG", json_string(entries[0].message)),
                                          "SRC", source);
  // DEST is filled last with the escaped destination; the activity array must hold just this entry
  // and be followed by a processed count of 1.
  EXPECT_NE(snapshot.text.find(R"("activity":[)" + with(expected_entry, "DEST", dest + "/x\\\"y\\\\z\\n\xc3\xa9.txt") +
                               R"(],"processedCount":1,)"),
            std::string::npos)
      << snapshot.text;
  // The snapshot's generation equals the one after the save, so previewing and running did not
  // raise it.
  EXPECT_NE(snapshot.text.find(",\"generation\":" + std::to_string(generation) + ","), std::string::npos);

  // With nothing left to do, a preview has no entries.
  auto empty = call("preview_rule", json{{"rule", rule_json}}.dump());
  ASSERT_TRUE(empty.ok) << empty.text;
  EXPECT_EQ(empty.text, with(R"({"token":"TOKEN","ruleName":"File text","entries":[],"truncated":false,)"
                             R"("omittedEntries":0})",
                             "TOKEN", json::parse(empty.text)["token"].get<std::string>()));
}

TEST_F(Commands, ReadImportAnswersTheBundleCompactly) {
  save(config_with({rule}));
  const std::string file = dir / "export.json";
  // The export writes the bundle pretty-printed, with two-space-indented members as checked next;
  // read_import must answer the same bundle compactly.
  ASSERT_EQ(call("export_rules", json{{"path", file}}.dump()), ok("null"));
  const std::string pretty = support::read_file(file);
  ASSERT_NE(pretty.find("\n  \"format\": "), std::string::npos);
  // exportedAt is set when the file is written, so it is read from the file for the expected text.
  const std::string exported_at = json::parse(pretty)["exportedAt"].get<std::string>();

  // The fixture's folder and rule ids, watched folder and destination fill the markers of the
  // compact form.
  EXPECT_EQ(call("read_import", json{{"path", file}}.dump()),
            ok(with(with(with(with(with(R"({"format":"quorrel.rules","schemaVersion":1,"exportedAt":"EXPORTED",)"
                                        R"("folders":[{"id":"FID","name":"Inbox","path":"WATCHED","recursive":false}],)"
                                        R"("rules":[{"id":"RID","folderId":"FID","name":"File text","enabled":true,)"
                                        R"("matchMode":"all","conditions":[{"field":"extension","value":"txt"}],)"
                                        R"("actions":[{"kind":"move","destination":"DEST"}],"collision":"skip"}]})",
                                        "EXPORTED", exported_at),
                                   "FID", folder.id),
                              "RID", rule.id),
                         "WATCHED", watched),
                    "DEST", dest)));
}

TEST_F(Commands, ImportRulesAnswersNullAndRaisesTheGeneration) {
  const std::string bundle = kBundle;
  // An empty bundle imported without replace still counts as a change: it answers null and moves
  // the generation from 0 to 1.
  EXPECT_EQ(call("import_rules", R"({"bundle":)" + bundle + R"(,"replace":false,"generation":0})"), ok("null"));
  EXPECT_EQ(state->generation.load(), 1u);
}

// A command waiting for the run lock holds up no other command.
TEST_F(Commands, CommandsWaitingForTheRunLockHoldUpNoOther) {
  const std::string cfg = kConfig;
  std::promise<desktop::Answer> saved, retried;
  auto saved_answer = saved.get_future();
  auto retried_answer = retried.get_future();
  {
    // While this lock is held, save_config and retry_failures cannot finish; it is released at the
    // end of the block.
    auto run = engine::lock(state->run_lock);
    ASSERT_TRUE(run);
    // dispatch hands the command in and answers later through the callback, so the test goes on
    // while both wait.
    host->dispatch("save_config", json::parse(R"({"config":)" + cfg + R"(,"generation":0})"),
                   [&](desktop::Answer a) { saved.set_value(std::move(a)); });
    host->dispatch("retry_failures", json::object(), [&](desktop::Answer a) { retried.set_value(std::move(a)); });

    // Each of these answers while the two above still wait.
    EXPECT_TRUE(call("get_snapshot").ok);
    EXPECT_EQ(call("clear_activity"), ok("null"));
    EXPECT_EQ(call("discard_preview", R"({"token":"t"})"), ok("null"));
    EXPECT_EQ(call("set_startup", R"({"enabled":true})"), ok("null"));
    // The saved answer is given 50ms to show it is still waiting; by the time retried is checked
    // that time has passed, so 0ms is enough.
    EXPECT_EQ(saved_answer.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(retried_answer.wait_for(0ms), std::future_status::timeout);
    // A generation still at 0 shows the waiting save has not yet run.
    EXPECT_EQ(state->generation.load(), 0u);
  }
  // Once the lock is released, both answer null and the save raises the generation to 1.
  EXPECT_EQ(saved_answer.get(), ok("null"));
  EXPECT_EQ(retried_answer.get(), ok("null"));
  EXPECT_EQ(state->generation.load(), 1u);
}

// Many commands at once, beside a running worker, until the engine shuts down. They are handed
// in from the main thread, as the bridge hands them, and their work runs side by side on the
// pool's threads.
TEST_F(Commands, ManyCommandsAtOnceBesideARunningWorker) {
  host.reset();
  state.reset();
  // A separate profile folder, so the fixture's store is not shared with this running engine.
  auto started = engine::AppState::start(dir / "running", false);
  ASSERT_TRUE(started) << started.error().chain();
  std::shared_ptr<engine::AppState> running = *started;
  desktop::CommandHost live(login(), pool);
  live.register_state(running);

  std::vector<std::future<desktop::Answer>> answers;
  // Each answer gets its own promise held by shared_ptr; the callback keeps a copy, so the promise
  // lives on after send returns.
  auto send = [&](std::string_view name, const json& args) {
    auto answer = std::make_shared<std::promise<desktop::Answer>>();
    answers.push_back(answer->get_future());
    live.dispatch(name, args, [answer](desktop::Answer a) { answer->set_value(std::move(a)); });
  };
  for (int i = 0; i < 8; ++i) {
    send("get_snapshot", json::object());
    // Alternate commands enable and disable startup, so the writers contend on the login item.
    send("set_startup", json{{"enabled", i % 2 == 0}});
    send("retry_failures", json::object());
    send("clear_activity", json::object());
  }
  // Every future is waited on, so all 32 commands have answered before the save below.
  for (auto& answer : answers) {
    desktop::Answer a = answer.get();
    // Two set_startup calls at once are not serialised; the later writer may make the earlier fail.
    if (!a.ok) {
      EXPECT_EQ(a.text, "OS login registration did not persist.");
    }
  }
  // None of the commands above raised the generation, so a save with 0 still matches and succeeds.
  EXPECT_EQ(live.call("save_config", json::parse(R"({"config":)" + std::string(kConfig) + R"(,"generation":0})")),
            ok("null"));
  ASSERT_TRUE(running->shutdown());
  // Once shut down, a save with the now current generation 1 is refused with the shutting-down
  // message.
  EXPECT_EQ(live.call("save_config", json::parse(R"({"config":)" + std::string(kConfig) + R"(,"generation":1})")),
            error("Quorrel is shutting down."));
}

TEST(CommandNames, AreTheElevenCommands) {
  for (const char* name :
       {"get_snapshot", "save_config", "preview_rule", "run_preview", "discard_preview", "export_rules", "read_import",
        "import_rules", "clear_activity", "retry_failures", "set_startup"}) {
    // is_command is static and needs no host; each of the eleven names is accepted.
    EXPECT_TRUE(desktop::CommandHost::is_command(name)) << name;
  }
  for (const char* name : {"", "dialog_open", "dialog_save", "get_snapshot ", "Get_snapshot", "get_snapshot\n"}) {
    // Names compare byte for byte, with no trimming or case folding, and the dialog names are not
    // commands.
    EXPECT_FALSE(desktop::CommandHost::is_command(name)) << name;
  }
}

TEST(BridgeMessages, ParseOrGiveOneErrorText) {
  auto request = desktop::parse_request(R"({"command":"run_preview","args":{"token":"a","token":"b"}})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->command, "run_preview");
  // Of repeated keys in args, the last value is kept.
  EXPECT_EQ(request->args, json::parse(R"({"token":"b"})"));  // the last of repeated keys
  auto bare = desktop::parse_request(R"({"command":"get_snapshot"})");
  ASSERT_TRUE(bare);
  // A message without args gives null args, and it has no known, wait or id either.
  EXPECT_TRUE(bare->args.is_null());
  EXPECT_FALSE(bare->known);
  // The tag of the snapshot the page holds; any other form of it is no tag.
  EXPECT_EQ(desktop::parse_request(R"({"command":"get_snapshot","args":{},"known":7})")->known, 7u);
  // Only a nonnegative integer is taken as the known tag, and 0 is a tag like any other.
  EXPECT_EQ(desktop::parse_request(R"({"command":"get_snapshot","args":{},"known":0})")->known, 0u);
  for (const char* other : {R"("7")", "-1", "1.5", "null"}) {
    EXPECT_FALSE(desktop::parse_request(std::string(R"({"command":"get_snapshot","known":)") + other + "}")->known)
        << other;
  }
  // Only a true boolean lets the answer wait for a change.
  EXPECT_TRUE(desktop::parse_request(R"({"command":"get_snapshot","known":3,"wait":true})")->wait);
  EXPECT_FALSE(bare->wait);
  // Any wait value but the boolean true leaves wait unset.
  for (const char* other : {"false", "1", R"("true")", "null"}) {
    EXPECT_FALSE(
        desktop::parse_request(std::string(R"({"command":"get_snapshot","known":3,"wait":)") + other + "}")->wait)
        << other;
  }
  // The name of the call, which an answer coming later carries back; only a string is one.
  EXPECT_EQ(desktop::parse_request(R"({"command":"save_config","id":"p1-4"})")->id, "p1-4");
  EXPECT_FALSE(bare->id);
  // A number, null or an array holding the string is not taken as an id.
  for (const char* other : {"4", "null", R"(["p1-4"])"}) {
    EXPECT_FALSE(desktop::parse_request(std::string(R"({"command":"save_config","id":)") + other + "}")->id) << other;
  }

  struct Row {
    std::string text;
    std::string expected;
  };
  // Each row fails with exactly one text; the oversize row is one byte over kMaxMessageBytes, so
  // the message gives 8388609 bytes against at most 8388608.
  const std::vector<Row> rows = {
      {"{\"command\":", "Command message is not valid JSON."},
      {"{\"command\":\"\xff\"}", "Command message is not valid JSON."},
      {"[\"get_snapshot\"]", "Command message has no command name."},
      {R"({"command":5,"args":{}})", "Command message has no command name."},
      {R"({"args":{}})", "Command message has no command name."},
      {std::string(desktop::kMaxMessageBytes + 1, ' '),
       "Command message is too large: 8388609 bytes, at most 8388608."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    auto parsed = desktop::parse_request(row.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), row.expected);
  }
  // Nesting is bounded before anything is parsed; brackets inside strings do not count.
  auto nested = [](int levels) {
    // nested(n) nests n-1 arrays as args inside the outer object, so the total depth is n:
    // nested(2) gives args [] for two levels. nested(kMaxMessageDepth) passes and one level more
    // fails.
    return R"({"command":"x","args":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(desktop::parse_request(nested(desktop::kMaxMessageDepth)));
  EXPECT_EQ(desktop::parse_request(nested(desktop::kMaxMessageDepth + 1)).error(),
            "Command message nests deeper than 129 levels.");
  // 100000 levels fail with the same message, since depth is checked before parsing.
  EXPECT_EQ(desktop::parse_request(nested(100000)).error(), "Command message nests deeper than 129 levels.");
  // A thousand opening brackets inside a string, followed by an escaped quotation mark and a
  // brace, do not count toward depth.
  EXPECT_TRUE(desktop::parse_request(R"({"command":"x","args":{"s":")" + std::string(1000, '[') + R"(\"{"}})"));
}

}  // namespace
}  // namespace desktop_test
