#include "engine/worker.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "engine_fixture.hpp"
#include "files/execute.hpp"
#include "files/fingerprint.hpp"
#include "files/journal.hpp"
#include "files/ops.hpp"
#include "files/plan.hpp"
#include "model/paths.hpp"
#include "platform/fd.hpp"
#include "support/plans.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace engine_test;
using Tick = engine::Worker::Tick;
namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A watcher the test controls: it records what it was asked to watch, can refuse, and hands its
// callback to the test.
struct FakeWatchers {
  std::mutex mutex;
  platform::WatchCallback callback;
  std::map<std::string, bool> watched;
  std::optional<std::string> refuse;

  platform::WatcherFactory factory() {
    return [this](platform::WatchCallback cb) -> model::Result<std::unique_ptr<platform::Watcher>> {
      std::lock_guard hold(mutex);
      callback = std::move(cb);
      return std::unique_ptr<platform::Watcher>(new Fake(*this));
    };
  }

  struct Fake final : platform::Watcher {
    explicit Fake(FakeWatchers& watchers) : owner(watchers) {}
    model::Status watch(const std::string& path, bool recursive) override {
      std::lock_guard hold(owner.mutex);
      if (owner.refuse) return model::fail(*owner.refuse);
      owner.watched[path] = recursive;
      return {};
    }
    model::Status unwatch(const std::string& path) override {
      std::lock_guard hold(owner.mutex);
      owner.watched.erase(path);
      return {};
    }
    std::size_t directory_count() const override { return owner.watched.size(); }
    FakeWatchers& owner;
  };
};

class WorkerTest : public EngineFixture {
 protected:
  void start_worker(const model::Config& config) {
    open_state({.clock = nullptr, .watcher = watchers.factory()});
    save(config);
    worker.emplace(state, std::move(receiver));
  }
  Tick tick() {
    auto result = worker->tick();
    EXPECT_TRUE(result) << result.error().chain();
    return result ? *result : Tick::Stop;
  }
  // Advances the clock, wakes the worker and expects a pass.
  void pass_after(engine::Clock::duration wait) {
    clock->advance(wait);
    state->signal();
    EXPECT_EQ(tick(), Tick::Pass);
  }
  // Advances the clock and expects a look without a wake-up: one that a settling file asks for
  // once its settling time can be up.
  void revisit_after(engine::Clock::duration wait) {
    clock->advance(wait);
    EXPECT_EQ(tick(), Tick::Look);
  }
  // Advances the clock and expects neither a pass nor a look.
  void idle_after(engine::Clock::duration wait) {
    clock->advance(wait);
    EXPECT_EQ(tick(), Tick::Idle);
  }
  // The journal of a move of `src` by `rule` as a kill right after its uncertain checkpoint left
  // it: under way, with the names it may make recorded.
  files::RunProgress interrupted_move(const std::string& src) {
    auto fingerprint = files::fingerprint(src);
    EXPECT_TRUE(fingerprint);
    auto plan = files::plan_file(config_with({rule}), rule, src, fingerprint.value_or(files::Fingerprint{}));
    EXPECT_TRUE(plan) << plan.error().chain();
    auto progress = files::RunProgress::create(plan.value_or(files::Plan{}));
    EXPECT_TRUE(progress);
    files::RunProgress out = progress.value_or(files::RunProgress{});
    if (!out.steps.empty()) files::prepare_step(out, out.steps.front());
    EXPECT_TRUE(out.owned);
    out.uncertain = true;
    return out;
  }
  FakeWatchers watchers;
  std::optional<engine::Worker> worker;
};

TEST_F(WorkerTest, AFileIsProcessedOnlyAfterItStaysUnchangedForThreeSeconds) {
  start_worker(config_with({rule}));
  write(watched + "/a.txt", "one");
  EXPECT_EQ(tick(), Tick::Pass);  // the first pass runs at once
  EXPECT_EQ(status().state, engine::EngineState::Watching);
  EXPECT_EQ(worker->observations().size(), 1u);

  idle_after(2s);  // still settling: nothing is looked at before its settling time can be up
  write(watched + "/a.txt", "grown");
  revisit_after(1s);  // looked at when due, and found changed: settling starts again
  idle_after(2s);
  EXPECT_TRUE(fs::exists(watched + "/a.txt"));
  revisit_after(1s);
  EXPECT_FALSE(fs::exists(watched + "/a.txt"));
  EXPECT_EQ(state->passes.load(), 1u);
  EXPECT_EQ(state->looks.load(), 2u);
  EXPECT_TRUE(fs::exists(dest + "/a.txt"));

  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].outcome, files::Outcome::Success);
  EXPECT_EQ(entries[0].message, "1 action completed.");
  EXPECT_EQ(entries[0].source, watched + "/a.txt");
  EXPECT_EQ(entries[0].destinations, std::vector<std::string>{dest + "/a.txt"});
  EXPECT_EQ(status().state, engine::EngineState::Watching);  // "working" lasts only until the pass publishes
  EXPECT_TRUE(pending(revision_of(rule)).empty());
}

// A stalled download keeps its size and time while its writer holds it open; it must not settle
// until the writer closes it, and then only after the settling time.
TEST_F(WorkerTest, AFileHeldOpenForWritingDoesNotSettle) {
  start_worker(config_with({rule}));
  write(watched + "/download.txt", "first chunk");
  std::optional<platform::UniqueFd> writer;
  writer.emplace(::open((watched + "/download.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(*writer);
  EXPECT_EQ(tick(), Tick::Pass);
  revisit_after(engine::kSettleTime);  // settled, but still written: held back
  for (int i = 0; i < 4; ++i) idle_after(2s);  // and nothing is looked at while nothing happens
  EXPECT_TRUE(fs::exists(watched + "/download.txt")) << "moved while still open for writing";
  EXPECT_TRUE(activity().empty());

  writer.reset();
  watchers.callback(platform::WatchEvent{watched + "/download.txt"});  // the close, as the watcher reports it
  EXPECT_EQ(tick(), Tick::Look);
  idle_after(2s);
  EXPECT_TRUE(fs::exists(watched + "/download.txt")) << "settled before the settling time after closing";
  revisit_after(1s);
  EXPECT_TRUE(fs::exists(dest + "/download.txt"));
  EXPECT_EQ(activity().size(), 1u);
}

TEST_F(WorkerTest, PassesKeepTheirGapAndTheReconciliationInterval) {
  start_worker(config_with({}));
  EXPECT_EQ(tick(), Tick::Pass);
  EXPECT_EQ(tick(), Tick::Idle);

  state->signal();
  EXPECT_EQ(tick(), Tick::Postponed);  // within 750 ms of the last pass
  clock->advance(749ms);
  EXPECT_EQ(tick(), Tick::Postponed);  // the wanted pass is carried, not dropped
  clock->advance(1ms);
  EXPECT_EQ(tick(), Tick::Pass);

  clock->advance(59s);
  EXPECT_EQ(tick(), Tick::Idle);
  clock->advance(999ms);
  EXPECT_EQ(tick(), Tick::Idle);
  clock->advance(1ms);
  EXPECT_EQ(tick(), Tick::Pass);
  EXPECT_EQ(status().state, engine::EngineState::Idle);
  EXPECT_TRUE(status().last_scan.has_value());
}

// What cannot be told from the events brings a full pass; a file's event brings a look at it alone.
TEST_F(WorkerTest, WhatWokeTheWorkerDecidesBetweenALookAndAFullPass) {
  folder.recursive = true;
  start_worker(config_with({rule}));
  write(watched + "/a.doc", "no rule takes it");
  fs::create_directory(watched + "/sub");
  EXPECT_EQ(tick(), Tick::Pass);
  struct Case {
    const char* name;
    std::function<void()> wake;
    std::vector<Tick> ticks;
  };
  const Case cases[] = {
      {"a command", [&] { state->signal(); }, {Tick::Pass}},
      {"a configuration write", [&] { save(config_with({rule})); }, {Tick::Pass}},
      {"a watcher error", [&] { watchers.callback(model::fail("queue overflowed")); }, {Tick::Pass}},
      {"a lost root", [&] { watchers.callback(platform::WatchEvent{watched, true}); }, {Tick::Pass}},
      {"the watched folder itself", [&] { watchers.callback(platform::WatchEvent{watched}); }, {Tick::Pass}},
      {"a file", [&] { watchers.callback(platform::WatchEvent{watched + "/a.doc"}); }, {Tick::Look}},
      {"a file gone", [&] { watchers.callback(platform::WatchEvent{watched + "/gone.txt"}); }, {Tick::Look}},
      {"a folder inside", [&] { watchers.callback(platform::WatchEvent{watched + "/sub"}); },
       {Tick::Look, Tick::Pass}},
  };
  for (const auto& c : cases) {
    clock->advance(1s);
    EXPECT_EQ(tick(), Tick::Idle) << c.name;
    c.wake();
    for (const Tick expected : c.ticks) EXPECT_EQ(tick(), expected) << c.name;
    EXPECT_EQ(tick(), Tick::Idle) << c.name;
  }
}

TEST_F(WorkerTest, AConfigurationChangeMakesEveryFileSettleAgain) {
  start_worker(config_with({rule}));
  write(watched + "/a.txt", "one");
  EXPECT_EQ(tick(), Tick::Pass);
  clock->advance(2s);
  model::Config renamed = config_with({rule});
  renamed.folders[0].name = "Renamed inbox";
  save(renamed);  // raises the generation
  EXPECT_EQ(tick(), Tick::Pass);
  idle_after(2s);
  EXPECT_TRUE(fs::exists(watched + "/a.txt"));
  revisit_after(1s);
  EXPECT_TRUE(fs::exists(dest + "/a.txt"));
}

TEST_F(WorkerTest, PausedWatchingReconcilesAndPublishesButExaminesNothing) {
  start_worker(config_with({rule}, true));
  write(watched + "/a.txt", "one");
  EXPECT_EQ(tick(), Tick::Pass);
  pass_after(5s);
  EXPECT_TRUE(fs::exists(watched + "/a.txt"));
  EXPECT_TRUE(worker->observations().empty());
  EXPECT_EQ(status().state, engine::EngineState::Paused);
  EXPECT_EQ(status().native_watches, 1u);
  EXPECT_EQ(worker->watched(), (std::map<std::string, bool>{{watched, false}}));
}

TEST_F(WorkerTest, AMissingFolderIsOneIssueAndOtherRulesKeepWatching) {
  model::Config config = config_with({rule});
  start_worker(config);
  fs::remove_all(watched);
  state->signal();
  clock->advance(1s);
  EXPECT_EQ(tick(), Tick::Pass);
  auto expected = model::directory(watched, true);
  ASSERT_FALSE(expected);
  // The directory check and the scan fail alike; the two texts merge into one.
  EXPECT_EQ(status().issues, std::vector<std::string>{"Inbox: " + expected.error().chain()});
  EXPECT_EQ(status().state, engine::EngineState::Watching);
  EXPECT_EQ(status().native_watches, 0u);
}

// A configuration stored before the profile was kept out (the store alone cannot tell) never has
// the live database moved away from its log.
TEST_F(WorkerTest, AFolderInTheProfileIsNeverActedOn) {
  folder.path = profile;
  rule.conditions = {extension("sqlite3, sqlite3-wal")};
  start_worker(config_with({rule}));
  EXPECT_EQ(tick(), Tick::Pass);
  pass_after(4s);
  EXPECT_TRUE(fs::exists(profile + "/quorrel.sqlite3"));
  EXPECT_TRUE(fs::is_empty(dest));
  EXPECT_TRUE(activity().empty());
  EXPECT_EQ(status().issues,
            std::vector<std::string>{"Inbox: Watched folders must not overlap Quorrel's profile: " + profile});
}

TEST_F(WorkerTest, WatchesFollowTheConfiguredFolders) {
  start_worker(config_with({rule}));
  EXPECT_EQ(tick(), Tick::Pass);
  EXPECT_EQ(watchers.watched, (std::map<std::string, bool>{{watched, false}}));

  model::Config recursive = config_with({rule});
  recursive.folders[0].recursive = true;
  save(recursive);
  pass_after(1s);
  EXPECT_EQ(watchers.watched, (std::map<std::string, bool>{{watched, true}}));

  save(model::Config{});
  pass_after(1s);
  EXPECT_TRUE(watchers.watched.empty());
  EXPECT_EQ(status().native_watches, 0u);
}

TEST_F(WorkerTest, AFolderThatCannotBeWatchedIsStillServedByScans) {
  watchers.refuse = "Cannot watch it: No space left on device";
  start_worker(config_with({rule}));
  write(watched + "/a.txt", "one");
  EXPECT_EQ(tick(), Tick::Pass);
  EXPECT_EQ(status().issues, std::vector<std::string>{
                                 watched + ": native watching unavailable (Cannot watch it: No space left on device); "
                                           "using 60-second reconciliation."});
  EXPECT_EQ(status().native_watches, 0u);
  pass_after(3s);
  EXPECT_TRUE(fs::exists(dest + "/a.txt"));
}

TEST_F(WorkerTest, WatcherErrorsWakeTheWorkerAndAtMostTwentyWaitForThePass) {
  start_worker(config_with({}));
  EXPECT_EQ(tick(), Tick::Pass);
  clock->advance(1s);
  CaptureStderr();
  for (int i = 0; i < 21; ++i) watchers.callback(model::fail("queue overflowed " + std::to_string(i % 25)));
  std::string printed = GetCapturedStderr();
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 21);
  EXPECT_TRUE(printed.starts_with("Quorrel watcher: queue overflowed 0\n"));
  EXPECT_EQ(tick(), Tick::Pass);  // woken by the callback
  auto issues = status().issues;
  ASSERT_EQ(issues.size(), 20u);
  EXPECT_EQ(issues.front(), "Filesystem watcher: queue overflowed 0");
  pass_after(1s);
  EXPECT_TRUE(status().issues.empty());  // taken by the pass that showed them

  // An event where no rule looks brings nothing.
  watchers.callback(platform::WatchEvent{watched + "/a.txt"});
  clock->advance(1s);
  EXPECT_EQ(tick(), Tick::Idle);
}

TEST_F(WorkerTest, ALostWatchIsWatchedAgainByTheNextPass) {
  start_worker(config_with({rule}));
  EXPECT_EQ(tick(), Tick::Pass);
  EXPECT_EQ(watchers.watched, (std::map<std::string, bool>{{watched, false}}));
  // The watcher lets go of a root whose directory left the path, and says so.
  {
    std::lock_guard hold(watchers.mutex);
    watchers.watched.clear();
  }
  watchers.callback(platform::WatchEvent{watched, true});
  clock->advance(1s);
  EXPECT_EQ(tick(), Tick::Pass);  // woken by the report
  EXPECT_EQ(watchers.watched, (std::map<std::string, bool>{{watched, false}}));
  EXPECT_EQ(status().native_watches, 1u);
  EXPECT_TRUE(status().issues.empty());
}

TEST_F(WorkerTest, OnlyTheFirstMatchingRuleIsConsulted) {
  model::Rule copier = rule;
  copier.id = model::random_uuid();
  copier.name = "Copy text";
  copier.actions = {copy_to(dest)};
  start_worker(config_with({copier, rule}));
  write(watched + "/a.txt", "one");
  EXPECT_EQ(tick(), Tick::Pass);
  pass_after(3s);
  EXPECT_TRUE(fs::exists(dest + "/a.txt"));
  EXPECT_TRUE(fs::exists(watched + "/a.txt"));
  // The copier has processed this version; the mover behind it is never asked.
  pass_after(3s);
  pass_after(60s);
  EXPECT_TRUE(fs::exists(watched + "/a.txt"));
  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].rule_name, "Copy text");
}

TEST_F(WorkerTest, BlockedPlansAndPlanningErrorsAreRecordedOnceAsSkipped) {
  // A destination that is missing passes validation but cannot be planned.
  model::Rule logs = rule;
  logs.conditions = {extension("log")};
  logs.actions = {move_to(dir / "missing")};
  logs.id = model::random_uuid();
  logs.name = "File logs";
  start_worker(config_with({rule, logs}));
  write(dest + "/a.txt", "already there");
  write(watched + "/a.txt", "one");
  write(watched + "/b.log", "log");
  EXPECT_EQ(tick(), Tick::Pass);
  pass_after(3s);
  pass_after(3s);
  pass_after(60s);
  auto entries = activity();
  ASSERT_EQ(entries.size(), 2u);
  std::map<std::string, store::Activity> by_source;
  for (const auto& entry : entries) by_source[entry.source] = entry;
  EXPECT_EQ(by_source[watched + "/a.txt"].outcome, files::Outcome::Skipped);
  EXPECT_EQ(by_source[watched + "/a.txt"].message,
            "Destination already exists; nothing will be overwritten: " + dest + "/a.txt");
  EXPECT_EQ(by_source[watched + "/b.log"].outcome, files::Outcome::Skipped);
  EXPECT_EQ(by_source[watched + "/b.log"].message, model::directory(dir / "missing", true).error().chain());
  EXPECT_EQ(support::read_file(dest + "/a.txt"), "already there");
  EXPECT_TRUE(fs::exists(watched + "/b.log"));
}

TEST_F(WorkerTest, UnfinishedRunsAreResumedOnlyAfterARetryRequest) {
  start_worker(config_with({rule}));
  write(watched + "/a.txt", "one");
  const std::string revision = revision_of(rule);
  // An unfinished run that claims the file, as a quit before its first action leaves it.
  auto fingerprint = files::fingerprint(watched + "/a.txt");
  ASSERT_TRUE(fingerprint);
  auto plan = files::plan_file(config_with({rule}), rule, watched + "/a.txt", *fingerprint);
  ASSERT_TRUE(plan) << plan.error().chain();
  auto progress = files::RunProgress::create(*plan);
  ASSERT_TRUE(progress);
  {
    auto db = engine::lock(state->store);
    ASSERT_TRUE((*db)->checkpoint("run-1", rule.id, revision, *progress));
  }
  EXPECT_EQ(tick(), Tick::Pass);
  pass_after(3s);
  pass_after(3s);
  EXPECT_TRUE(fs::exists(watched + "/a.txt"));  // claimed by the run, and no retry asked
  ASSERT_EQ(pending(revision).size(), 1u);

  {
    auto db = engine::lock(state->store);
    ASSERT_TRUE((*db)->retry_failures());
  }
  state->signal();
  pass_after(1s);
  EXPECT_TRUE(fs::exists(dest + "/a.txt"));
  EXPECT_TRUE(pending(revision).empty());
  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].outcome, files::Outcome::Success);
  EXPECT_EQ(status().state, engine::EngineState::Watching);
}

// What a crash left of a run is finished by the next pass, before any retry, and told as what it
// is. A run that recovery leaves with nothing more to do ended well: its own entry says so, with
// what recovery did, and its journal goes. One with steps left waits for the retry (nothing failed:
// "skipped"); one still left to the user is the "error" it was. Each told once.
TEST_F(WorkerTest, APassTellsWhatRecoveryFoundInTheRunsOwnWords) {
  start_worker(config_with({rule}));
  const std::string revision = revision_of(rule);
  struct Row {
    const char* name;
    std::function<void(const std::string& src, files::RunProgress&)> crash;  // the disk and journal it left
    files::Outcome outcome;
    std::string message;  // {S}: the source, {D}: the destination, {H}: the hidden name
    std::vector<std::string> destinations;
    bool pending;         // the run still waits
    const char* retried;  // the message of the run's own entry after a retry, when one is written
  };
  std::atomic<bool> cancel{false};
  auto copy = [&](const std::string& from, const std::string& to) {
    ASSERT_TRUE(files::copy_noclobber(from, to, support::fingerprint_of(from), cancel));
  };
  auto hide = [](const std::string& src, const files::RunProgress& p) {
    ASSERT_EQ(::rename(src.c_str(), p.owned->path.c_str()), 0);
  };
  const std::string finished = "Recovery found that the interrupted move to {D} had finished, and recorded it done.";
  const Row rows[] = {
      {"the source moved aside, its copy the same version",
       [&](const std::string& src, files::RunProgress& p) {
         copy(src, dest + "/" + fs::path(src).filename().string());
         hide(src, p);
       },
       files::Outcome::Success,
       "1 action completed. An interrupted move left its source under the hidden name {H}; its copy {D} holds the "
       "same version, so it was removed. " +
           finished,
       {"{D}"},
       false,
       nullptr},
      {"the copy published as recorded, the source beside it",
       [&](const std::string& src, files::RunProgress& p) {
         copy(src, p.steps.front().destination.value());
         p.staged = support::fingerprint_of(p.steps.front().destination.value());
       },
       files::Outcome::Success,
       "1 action completed. Recovery finished the interrupted move to {D}: its copy holds the same version as {S}, "
       "so the source was removed and the move recorded done.",
       {"{D}"},
       false,
       nullptr},
      {"a copy finished, the move after it left",
       [&](const std::string& src, files::RunProgress& p) {
         const std::string copied = dest + "/copy-" + fs::path(src).filename().string();
         p.steps.insert(p.steps.begin(), support::step(model::ActionKind::Copy, src, copied));
         p.owned.reset();
         copy(src, copied);
       },
       files::Outcome::Skipped,
       "Recovery found that the interrupted copy to {C} had finished, and recorded it done.",
       {"{C}"},
       true,
       "2 actions completed."},
      {"a look-alike at the destination, the source moved aside",
       [&](const std::string& src, files::RunProgress& p) {
         const std::string look_alike = p.steps.front().destination.value();
         write(look_alike, "on3");
         support::set_mtime(look_alike, 1'600'000'000, 7);
         hide(src, p);
       },
       files::Outcome::Error,
       "An interrupted move left its source under the hidden name {H}; it was put back as {S}. Inspect the source "
       "and destinations before recovering manually.",
       {},
       true,
       nullptr},
  };
  std::map<std::string, const Row*> by_source;
  std::map<std::string, files::RunProgress> journals;
  char name = 'a';
  for (const Row& row : rows) {
    const std::string src = watched + "/" + name++ + ".txt";
    write(src, "one");
    support::set_mtime(src, 1'600'000'000, 7);
    files::RunProgress progress = interrupted_move(src);
    row.crash(src, progress);
    {
      auto db = engine::lock(state->store);
      ASSERT_TRUE((*db)->checkpoint("run-" + src, rule.id, revision, progress));
    }
    by_source[src] = &row;
    journals[src] = progress;
  }
  auto fill = [&](std::string text, const std::string& src) {
    const files::RunProgress& p = journals[src];
    for (const auto& [mark, value] : {std::pair{"{S}", src},
                                      {"{D}", p.steps.back().destination.value()},
                                      {"{C}", p.steps.front().destination.value()},
                                      {"{H}", p.owned ? p.owned->path : ""}}) {
      for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, 3, value);
    }
    return text;
  };

  EXPECT_EQ(tick(), Tick::Pass);
  pass_after(1s);
  const auto entries = activity();
  EXPECT_EQ(entries.size(), std::size(rows)) << "each told once";
  const auto runs = pending(revision);
  for (const auto& [src, row] : by_source) {
    SCOPED_TRACE(row->name);
    auto entry = std::ranges::find(entries, src, &store::Activity::source);
    ASSERT_NE(entry, entries.end());
    EXPECT_EQ(entry->outcome, row->outcome);
    EXPECT_EQ(entry->message, fill(row->message, src));
    std::vector<std::string> destinations;
    for (const std::string& d : row->destinations) destinations.push_back(fill(d, src));
    EXPECT_EQ(entry->destinations, destinations);
    const bool waits = std::ranges::any_of(runs, [&](const auto& r) { return r.progress.original_source == src; });
    EXPECT_EQ(waits, row->pending);
    if (row->outcome == files::Outcome::Success) {
      EXPECT_FALSE(fs::exists(src));
      EXPECT_EQ(support::read_file(fill("{D}", src)), "one");
      auto db = engine::lock(state->store);
      EXPECT_EQ((*db)->has_processed(rule.id, revision, journals[src].fingerprints.front()), true);
    }
  }

  {
    auto db = engine::lock(state->store);
    ASSERT_TRUE((*db)->retry_failures());
  }
  pass_after(1s);
  const auto retried = activity();
  for (const auto& [src, row] : by_source) {
    SCOPED_TRACE(row->name);
    const auto told = std::ranges::count(retried, src, &store::Activity::source);
    if (row->retried == nullptr) {
      EXPECT_EQ(told, row->pending ? 2 : 1);
      continue;
    }
    ASSERT_EQ(told, 2);
    auto entry = std::ranges::find(retried, src, &store::Activity::source);
    EXPECT_EQ(entry->outcome, files::Outcome::Success);
    EXPECT_EQ(entry->message, row->retried);
  }
}

// A kill right after a move was saved as under way leaves names in its journal (the hidden name it
// would move its source to, its temporary file) and nothing done on disk. One retry both finishes
// those names and resumes the run; saving the finished names must not drop the retry.
TEST_F(WorkerTest, OneRetryFinishesAnUncertainRunsNamesAndResumesIt) {
  start_worker(config_with({rule}));
  const std::string src = watched + "/a.txt";
  write(src, "one");
  const std::string revision = revision_of(rule);
  auto progress = std::optional(interrupted_move(src));
  progress->temporary = ".tmpKILLED";
  write(dest + "/.tmpKILLED", "o");  // the copy's temporary file, as a kill during it leaves it
  {
    auto db = engine::lock(state->store);
    ASSERT_TRUE((*db)->checkpoint("run-1", rule.id, revision, *progress));
    ASSERT_TRUE((*db)->retry_failures());
  }

  EXPECT_EQ(tick(), Tick::Pass);
  pass_after(1s);
  EXPECT_FALSE(fs::exists(dest + "/.tmpKILLED"));
  EXPECT_EQ(support::read_file(dest + "/a.txt"), "one");
  EXPECT_FALSE(fs::exists(src));
  EXPECT_TRUE(pending(revision).empty());
  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].outcome, files::Outcome::Success);
  EXPECT_EQ(entries[0].message, "1 action completed.");
}

// Shutdown's wake-up starts no pass: one could wait for the store behind a command's long work,
// and the exit with it.
TEST_F(WorkerTest, QuittingStopsBeforeAnotherPass) {
  start_worker(config_with({rule}));
  write(watched + "/a.txt", "one");
  EXPECT_EQ(tick(), Tick::Pass);
  const size_t seen = worker->observations().size();
  ASSERT_GT(seen, 0u);
  clock->advance(3s);  // a.txt has settled: a pass now would file it
  state->shutting_down = true;
  state->signal();
  EXPECT_EQ(tick(), Tick::Stop);
  EXPECT_TRUE(fs::exists(watched + "/a.txt"));
  EXPECT_EQ(worker->observations().size(), seen);  // no pass cleared or looked again
  EXPECT_TRUE(activity().empty());
}

// Firefox: an empty placeholder under the final name, closed at once; the download written beside
// it under "<stem>.<8 random characters>.<extension>.part"; that renamed onto the final name at the
// end.
TEST_F(WorkerTest, AFirefoxDownloadIsFiledOnlyAfterItsPartFileReplacedThePlaceholder) {
  rule.conditions = {extension("iso")};
  start_worker(config_with({rule}));
  EXPECT_EQ(tick(), Tick::Pass);
  const std::string final_name = watched + "/stem.iso";
  const std::string part = watched + "/stem.AbC12xyz.iso.part";
  std::vector<std::string> chunks;
  for (int i = 0; i < 12; ++i) chunks.push_back("block " + std::to_string(i) + " of the image;");
  // Firefox's steps, one chunk a second of the engine's clock, for far longer than the settling
  // time: the placeholder is created and closed at once, the data goes into the part file beside it.
  // Each chunk is written between two passes rather than on a clock of its own, so that the passes
  // see every stage whatever the machine's speed.
  write(final_name, "");
  platform::UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd);
  for (const auto& chunk : chunks) {
    ASSERT_EQ(::write(fd.get(), chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    pass_after(1s);
    ASSERT_TRUE(fs::exists(final_name)) << "the placeholder was filed while the download went on";
  }
  fd = platform::UniqueFd();
  ASSERT_EQ(::rename(part.c_str(), final_name.c_str()), 0);
  for (int i = 0; i < 4; ++i) pass_after(1s);

  std::string whole;
  for (const auto& chunk : chunks) whole += chunk;
  EXPECT_EQ(support::listing(dest), std::vector<std::string>{"stem.iso"});
  EXPECT_EQ(support::read_file(dest + "/stem.iso"), whole);
  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].outcome, files::Outcome::Success);
}

// A download tool that preallocates the file at its full size and keeps a state file beside it
// until the download is complete. Interrupted, it leaves both, and no process holds the file open.
struct DownloadTool {
  const char* program;
  const char* state_suffix;  // the state file is the file's name followed by this
  const char* state;         // what it writes there
};

void PrintTo(const DownloadTool& tool, std::ostream* out) { *out << tool.program; }

class PreallocatingDownloadTest : public WorkerTest, public testing::WithParamInterface<DownloadTool> {};

TEST_P(PreallocatingDownloadTest, WaitsUntilItsStateFileIsGone) {
  rule.conditions = {extension("img")};
  start_worker(config_with({rule}));
  EXPECT_EQ(tick(), Tick::Pass);
  const std::string file = watched + "/disk.img";
  const std::string control = file + GetParam().state_suffix;
  const std::vector<std::string> pieces = {std::string(4096, 'a'), std::string(4096, 'b'), std::string(4096, 'c')};
  // One session of the tool: pieces [from, to), then it ends; the last one removes its state file.
  auto session = [&](size_t from, size_t to) {
    std::atomic<bool> done{false};
    std::thread tool([&] {
      platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      if (from == 0) {
        (void)!::ftruncate(fd.get(), static_cast<off_t>(pieces.size() * 4096));
        write(control, GetParam().state);
      }
      for (size_t i = from; i < to; ++i) {
        (void)!::pwrite(fd.get(), pieces[i].data(), pieces[i].size(), static_cast<off_t>(i * 4096));
        std::this_thread::sleep_for(5ms);
      }
      fd = platform::UniqueFd();
      if (to == pieces.size()) ::unlink(control.c_str());
      done = true;
    });
    while (!done) pass_after(1s);
    tool.join();
  };
  session(0, 1);
  for (int i = 0; i < 5; ++i) pass_after(1s);  // interrupted: nobody writes, the state file stays
  EXPECT_TRUE(fs::exists(file)) << "filed while its state file says it is unfinished";
  EXPECT_TRUE(fs::exists(control)) << "the state file was filed without its download";
  EXPECT_TRUE(activity().empty());

  session(1, pieces.size());  // resumed
  for (int i = 0; i < 4; ++i) pass_after(1s);
  EXPECT_TRUE(support::read_file(dest + "/disk.img") == pieces[0] + pieces[1] + pieces[2])
      << "filed before its download was complete";
  EXPECT_EQ(activity().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, PreallocatingDownloadTest,
    testing::Values(DownloadTool{"aria2", ".aria2", "bitfield"},
                    DownloadTool{"lftp", ".lftp-pget-status", "size=12288\n0.pos=4096\n0.limit=12288\n"},
                    DownloadTool{"axel", ".st", "\x03"}),
    [](const testing::TestParamInfo<DownloadTool>& row) { return std::string(row.param.program); });

// An editor or office suite working on a file of the watched folder, imitated step by step as the
// real program does it, each step a process of its own between the engine's passes. While its lock
// or swap file stands beside the file, neither the file nor the program's own drafts are filed,
// however old the file is between two saves; once the program lets go, the file is filed once,
// as last saved.
struct EditorSession {
  const char* program;
  const char* file;
  model::Condition condition;
  std::vector<std::string> steps;  // shell commands run in the watched folder, in order
  const char* saved;               // the file's content after the last step
};

void PrintTo(const EditorSession& session, std::ostream* out) { *out << session.program; }

class EditorTest : public WorkerTest, public testing::WithParamInterface<EditorSession> {};

TEST_P(EditorTest, AFileOpenForEditingStaysUntilItsLockIsGone) {
  const EditorSession& session = GetParam();
  rule.conditions = {session.condition};
  start_worker(config_with({rule}));
  EXPECT_EQ(tick(), Tick::Pass);
  const std::string file = watched + "/" + session.file;
  for (std::size_t i = 0; i < session.steps.size(); ++i) {
    SCOPED_TRACE(session.steps[i]);
    ASSERT_EQ(std::system(("cd '" + watched + "' && " + session.steps[i]).c_str()), 0);
    pass_after(engine::kSettleTime + 1s);
    pass_after(engine::kSettleTime + 1s);
    if (i + 1 == session.steps.size()) break;
    EXPECT_TRUE(fs::exists(file)) << "filed while the program still works on it";
    EXPECT_EQ(support::listing(dest), std::vector<std::string>{});
    EXPECT_TRUE(activity().empty());
  }
  EXPECT_EQ(support::listing(dest), std::vector<std::string>{session.file});
  EXPECT_EQ(support::read_file(dest + "/" + session.file), session.saved);
  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].outcome, files::Outcome::Success);
}

model::Condition name_contains(std::string value) {
  return model::Condition{model::Condition::Name{.op = model::TextOperator::Contains, .value = std::move(value)}};
}

INSTANTIATE_TEST_SUITE_P(
    Programs, EditorTest,
    testing::Values(
        // soffice opens the document and writes its lock; each save writes the new version under a
        // "lu*.tmp" name and renames it over the document; closing the document removes the lock.
        EditorSession{
            "LibreOffice",
            "report.odt",
            extension("odt"),
            {"printf 'version 1' > report.odt && printf ',Quorrel Test,workstation,17.12.2026 "
             "10:45,file:///home/test/.config/libreoffice/4;' > '.~lock.report.odt#'",
             "printf 'version 2' > lu3079kf4ym.tmp", "mv lu3079kf4ym.tmp report.odt",
             "printf 'version 3' > lu3079kf4yn.tmp", "mv lu3079kf4yn.tmp report.odt", "rm '.~lock.report.odt#'"},
            "version 3"},
        // Emacs locks a file by a symbolic link once its buffer is changed, writes the auto-save
        // draft "#NAME#" every few hundred keystrokes, and on saving writes the file, removes the
        // draft and unlocks (its backup "NAME~" left out: make-backup-files off).
        EditorSession{
            "Emacs",
            "notes.txt",
            name_contains("notes"),
            {"printf 'first\\n' > notes.txt && ln -s test@workstation.4242:1765960000 .#notes.txt",
             "printf 'first\\nsecond\\n' > '#notes.txt#'", "printf 'first\\nsecond\\nthird\\n' > '#notes.txt#'",
             "printf 'first\\nsecond\\nthird\\n' > notes.txt && rm '#notes.txt#' .#notes.txt"},
            "first\nsecond\nthird\n"},
        // Vim 9.0 as it ran here: the swap file (a 4096-byte block opening with "b0VIM 9.0") is
        // made on opening the file, ":w" writes the file in place, quitting removes the swap file.
        EditorSession{
            "Vim",
            "notes.txt",
            extension("txt"),
            {"printf 'line 1\\n' > notes.txt && { printf 'b0VIM 9.0'; head -c 4087 /dev/zero; } > .notes.txt.swp",
             "printf 'line 1\\nline 2\\n' > notes.txt", "rm .notes.txt.swp"},
            "line 1\nline 2\n"},
        // Kate keeps its swap file while the document has unsaved changes and removes it on saving.
        EditorSession{"Kate",
                      "notes.txt",
                      extension("txt"),
                      {"printf 'a\\n' > notes.txt && printf 'Kate Swap File 2.0' > .notes.txt.kate-swp",
                       "printf 'a\\nb\\n' > notes.txt && rm .notes.txt.kate-swp"},
                      "a\nb\n"}),
    [](const testing::TestParamInfo<EditorSession>& row) { return std::string(row.param.program); });

// The sqlite3 program working on a database in the watched folder, fed its statements on a pipe,
// and killed as a crashing application is: its database's log stays beside it.
class Sqlite3Program {
 public:
  explicit Sqlite3Program(const std::string& database) : ready_(database + ".ready") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[0], STDIN_FILENO);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execlp("sqlite3", "sqlite3", database.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    input_ = platform::UniqueFd(fds[1]);
  }
  ~Sqlite3Program() { kill(); }
  // Feeds the statements and waits until the program has carried them all out.
  bool run(const std::string& statements) {
    const std::string text = statements + "\n.system touch '" + ready_ + "'\n";
    if (::write(input_.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    const bool done = eventually([&] { return fs::exists(ready_); });
    fs::remove(ready_);
    return done;
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string ready_;
  pid_t pid_ = -1;
  platform::UniqueFd input_;
};

int64_t row_count(const std::string& database) {
  sqlite3* db = nullptr;
  int64_t rows = -1;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      rows = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return rows;
}

// A database in WAL mode whose writer was killed after 20 committed rows, which are all in the
// log, and one in rollback mode killed in the middle of a transaction that had already written
// into the database file, its journal left hot. Each
// stays with its log until SQLite opens and closes it again; a plain database beside them is filed.
TEST_F(WorkerTest, ADatabaseStaysWithTheLogItsKilledWriterLeft) {
  if (::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "the sqlite3 program is not installed";
  rule.conditions = {extension("db")};
  start_worker(config_with({rule}));
  std::string rows = "CREATE TABLE t(x);";
  for (int i = 0; i < 20; ++i) rows += "INSERT INTO t VALUES(" + std::to_string(i) + ");";
  {
    Sqlite3Program app(watched + "/wal.db");
    ASSERT_TRUE(app.run("PRAGMA journal_mode=WAL;" + rows));
    app.kill();
  }
  {
    Sqlite3Program app(watched + "/journal.db");
    // A transaction larger than the page cache: its pages spill into the database file, with the
    // originals in the journal, which makes it hot.
    ASSERT_TRUE(app.run(rows +
                        "PRAGMA cache_size=8; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                        "WHERE i < 500) INSERT INTO t SELECT randomblob(1000) FROM n;"));
    app.kill();
  }
  for (const char* left : {"/wal.db-wal", "/wal.db-shm", "/journal.db-journal"}) {
    ASSERT_TRUE(fs::exists(watched + left)) << left;
  }
  write(watched + "/plain.db", "no log beside it");
  EXPECT_EQ(tick(), Tick::Pass);
  for (int i = 0; i < 5; ++i) pass_after(1s);
  EXPECT_EQ(support::listing(dest), std::vector<std::string>{"plain.db"});
  EXPECT_EQ(activity().size(), 1u);

  // Opened and closed again: the log is copied in and removed, the journal rolled back.
  EXPECT_EQ(row_count(watched + "/wal.db"), 20);
  EXPECT_EQ(row_count(watched + "/journal.db"), 20);
  for (int i = 0; i < 4; ++i) pass_after(1s);
  EXPECT_EQ(row_count(dest + "/wal.db"), 20);
  EXPECT_EQ(row_count(dest + "/journal.db"), 20);
  EXPECT_EQ(support::listing(dest), (std::vector<std::string>{"journal.db", "plain.db", "wal.db"}));
}

// The worker on the native watcher, ticked by the test on the manual clock: between two ticks it
// learns only what real events told it. The watcher's deliveries pass a gate the test may close.
class NativeWorkerTest : public EngineFixture {
 protected:
  ~NativeWorkerTest() override {
    open_gate();
    worker.reset();  // before the gate goes: the watcher's reader may still be inside it
  }
  void start_worker(const model::Config& config) {
    open_state({.clock = nullptr, .watcher = [this](platform::WatchCallback callback) {
                  return platform::native_watcher([this, callback](const model::Result<platform::WatchEvent>& got) {
                    {
                      std::unique_lock hold(gate_mutex);
                      inside = true;
                      gate.wait(hold, [&] { return gate_open; });
                    }
                    callback(got);
                    // Noted once the worker's handler has it, so a test that waits for a note may
                    // tick at once.
                    std::lock_guard hold(gate_mutex);
                    if (got) {
                      delivered.insert(got->path);
                    } else {
                      errors.push_back(got.error().chain());
                    }
                  });
                }});
    save(config);
    worker.emplace(state, std::move(receiver));
    EXPECT_EQ(tick(), Tick::Pass);
    ASSERT_EQ(worker->watched().size(), 1u) << status().issues.front();
  }
  Tick tick() {
    auto result = worker->tick();
    EXPECT_TRUE(result) << result.error().chain();
    return result ? *result : Tick::Stop;
  }
  void open_gate() {
    {
      std::lock_guard hold(gate_mutex);
      gate_open = true;
    }
    gate.notify_all();
  }
  bool was_delivered(const std::string& path) {
    std::lock_guard hold(gate_mutex);
    return delivered.contains(path);
  }
  // Waits until every event of what the test did so far has reached the worker (a marker's comes
  // after them all; moved in, it makes one event only), then expects the look they bring.
  void look_at_events() {
    const std::string marker = watched + "/.marker-" + std::to_string(++markers);
    write(dir / "marker", "");
    ASSERT_EQ(::rename((dir / "marker").c_str(), marker.c_str()), 0);
    ASSERT_TRUE(eventually([&] { return was_delivered(marker); })) << "no event for " << marker;
    clock->advance(engine::kMinimumLookGap);
    EXPECT_EQ(tick(), Tick::Look);
  }
  // Ticks every 100 ms of the clock for `span`; returns how many passes and looks came.
  std::pair<uint64_t, uint64_t> activity_over(engine::Clock::duration span) {
    const uint64_t passes = state->passes.load();
    const uint64_t looks = state->looks.load();
    for (engine::Clock::duration spent{}; spent < span; spent += 100ms) {
      clock->advance(100ms);
      tick();
    }
    return {state->passes.load() - passes, state->looks.load() - looks};
  }

  std::optional<engine::Worker> worker;
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool gate_open = true;
  bool inside = false;
  std::set<std::string> delivered;
  std::vector<std::string> errors;
  int markers = 0;
};

// One way another program holds a file back, and how it ends.
struct Hold {
  const char* name;
  const char* file;  // the held file, in the watched folder
  std::function<void(const std::string& dir, std::optional<platform::UniqueFd>& writer)> begin, end;
};

void PrintTo(const Hold& hold, std::ostream* out) { *out << hold.name; }

class HeldFileTest : public NativeWorkerTest, public testing::WithParamInterface<Hold> {};

// While a file is held back nothing happens: no pass and no look until the reconciliation, however
// long the hold lasts; the event that ends it brings one look, and the file is filed once it has
// been left alone for the settling time after that, by looks alone.
TEST_P(HeldFileTest, BringsNoPassUntilTheEventThatEndsItsHold) {
  const Hold& hold = GetParam();
  rule.conditions = {extension("iso")};
  start_worker(config_with({rule}));
  const auto scanned_at = status().last_scan;
  std::optional<platform::UniqueFd> writer;
  hold.begin(watched, writer);
  look_at_events();
  clock->advance(engine::kSettleTime);
  EXPECT_EQ(tick(), Tick::Look);  // settled by its age, but held back
  const std::string file = watched + "/" + hold.file;
  ASSERT_TRUE(fs::exists(file));

  const uint64_t changes = state->changes.load();
  EXPECT_EQ(activity_over(10s), std::make_pair(uint64_t{0}, uint64_t{0})) << "passes and looks while held";
  EXPECT_EQ(state->changes.load(), changes) << "the snapshot changed while nothing happened";
  EXPECT_TRUE(fs::exists(file));

  hold.end(watched, writer);
  look_at_events();  // the hold ended: settling starts again
  clock->advance(engine::kSettleTime - 100ms);
  tick();
  EXPECT_TRUE(fs::exists(file)) << "filed before the settling time after its hold ended";
  clock->advance(100ms);
  EXPECT_EQ(tick(), Tick::Look);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(dest + "/" + hold.file));
  EXPECT_EQ(state->passes.load(), 1u) << "a full pass came where a look would do";
  EXPECT_EQ(status().last_scan, scanned_at) << "the last scan is the last reconciliation";
  EXPECT_EQ(status().state, engine::EngineState::Watching);
  ASSERT_EQ(activity().size(), 1u);
  EXPECT_EQ(activity()[0].outcome, files::Outcome::Success);
}

INSTANTIATE_TEST_SUITE_P(
    Holds, HeldFileTest,
    testing::Values(
        Hold{"FirefoxDownload", "movie.iso",
             [](const std::string& dir, auto&) {
               write(dir + "/movie.iso", "");
               write(dir + "/movie.Ab3dE9xQ.iso.part", "the first megabytes");
             },
             [](const std::string& dir, auto&) {
               ASSERT_EQ(::rename((dir + "/movie.Ab3dE9xQ.iso.part").c_str(), (dir + "/movie.iso").c_str()), 0);
             }},
        Hold{"DatabaseLog", "notes.iso",
             [](const std::string& dir, auto&) {
               write(dir + "/notes.iso", "pages");
               write(dir + "/notes.iso-wal", "frames");
             },
             [](const std::string& dir, auto&) { ASSERT_TRUE(fs::remove(dir + "/notes.iso-wal")); }},
        Hold{"OpenForWriting", "log.iso",
             [](const std::string& dir, std::optional<platform::UniqueFd>& writer) {
               write(dir + "/log.iso", "first line\n");
               writer.emplace(::open((dir + "/log.iso").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
               ASSERT_TRUE(*writer);
             },
             [](const std::string&, std::optional<platform::UniqueFd>& writer) { writer.reset(); }}),
    [](const testing::TestParamInfo<Hold>& row) { return std::string(row.param.name); });

// A download growing by a piece every half second is looked at alone after each piece; the folder
// is not rescanned, and the file is filed once it has stayed unchanged for the settling time.
TEST_F(NativeWorkerTest, AGrowingFileIsLookedAtAloneUntilItStops) {
  rule.conditions = {extension("iso")};
  const std::string file = watched + "/dl.iso";
  write(file, "");
  for (int i = 0; i < 200; ++i) write(watched + "/old-" + std::to_string(i) + ".iso", "filed long ago");
  start_worker(config_with({rule}));
  const std::string piece(64 * 1024, 'x');
  for (int i = 0; i < 20; ++i) {
    {
      std::ofstream out(file, std::ios::binary | std::ios::app);
      out << piece;
    }
    clock->advance(500ms - engine::kMinimumLookGap);
    look_at_events();
  }
  EXPECT_EQ(state->passes.load(), 1u) << "the folder was rescanned while one file grew";
  EXPECT_TRUE(fs::exists(file));
  clock->advance(engine::kSettleTime - 100ms);
  tick();
  EXPECT_TRUE(fs::exists(file)) << "filed before it stayed unchanged for the settling time";
  clock->advance(100ms);
  EXPECT_EQ(tick(), Tick::Look);
  EXPECT_EQ(fs::file_size(dest + "/dl.iso"), 20 * piece.size());
  EXPECT_EQ(state->passes.load(), 1u);
}

// Events lost in a queue overflow say nothing of what changed meanwhile: the next pass rescans.
TEST_F(NativeWorkerTest, AQueueOverflowLeadsToAFullRescan) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  if (!(limit_file >> limit) || limit <= 0 || limit > 200000) GTEST_SKIP() << "unknown inotify queue limit";
  start_worker(config_with({rule}));
  // The watcher's reader is held inside its first delivery while the kernel's queue fills up.
  {
    std::lock_guard hold(gate_mutex);
    gate_open = false;
  }
  write(watched + "/first.doc", "");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard hold(gate_mutex);
    return inside;
  }));
  for (long i = 0; i < limit / 2 + 10; ++i) write(watched + "/f" + std::to_string(i % 50) + ".doc", "");
  write(watched + "/lost.txt", "its events were lost");
  open_gate();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard hold(gate_mutex);
    return !errors.empty();
  }));
  clock->advance(engine::kMinimumPassGap);
  EXPECT_EQ(tick(), Tick::Pass);
  EXPECT_TRUE(worker->observations().contains(watched + "/lost.txt"));
  clock->advance(engine::kSettleTime);
  EXPECT_EQ(tick(), Tick::Look);
  EXPECT_TRUE(fs::exists(dest + "/lost.txt"));
}

TEST(WorkerPieces, StaleWatchesAreMissingOrChangedEntries) {
  struct Case {
    const char* name;
    std::map<std::string, bool> watched, desired;
    std::vector<std::string> stale;
  };
  const Case cases[] = {
      {"nothing desired", {{"/a", false}, {"/b", true}}, {}, {"/a", "/b"}},
      {"same", {{"/a", false}}, {{"/a", false}}, {}},
      {"recursion changed", {{"/a", false}}, {{"/a", true}}, {"/a"}},
      {"one gone", {{"/a", false}, {"/b", false}}, {{"/b", false}, {"/c", true}}, {"/a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::stale_watches(c.watched, c.desired), c.stale) << c.name;
}

TEST(WorkerPieces, AFingerprintIsUnchangedOnlyWhenTheReadingSucceededAndAllFieldsMatch) {
  const files::Fingerprint scanned{.length = 3, .modified_seconds = 10, .modified_nanos = 5, .file_id = "x"};
  files::Fingerprint other = scanned;
  EXPECT_TRUE(engine::fingerprint_unchanged(scanned, scanned));
  other.modified_nanos = 6;
  EXPECT_FALSE(engine::fingerprint_unchanged(other, scanned));
  other = scanned;
  other.file_id = "y";
  EXPECT_FALSE(engine::fingerprint_unchanged(other, scanned));
  EXPECT_FALSE(engine::fingerprint_unchanged(model::fail("gone"), scanned));
}

// The worker on its own thread, on the real clock, woken by real inotify events.
class RealWorkerTest : public EngineFixture {
 protected:
  // Starts the application state with its worker on the Inbox rule, once it watches the folder.
  void start_live() {
    {
      auto db = store::Store::open(profile);
      ASSERT_TRUE(db) << db.error().chain();
      ASSERT_TRUE(db->save(config_with({rule})));
    }
    auto started = engine::AppState::start(profile, false);
    ASSERT_TRUE(started) << started.error().chain();
    live = *started;
    ASSERT_TRUE(eventually([&] { return live->snapshot()->status.state == engine::EngineState::Watching; }));
    if (!live->snapshot()->status.issues.empty()) GTEST_SKIP() << live->snapshot()->status.issues.front();
    ASSERT_EQ(live->snapshot()->status.native_watches, 1u);
  }
  // Writes a new file into the Inbox and expects it filed after settling: its three seconds, but
  // not the 60-second rescan, since the write wakes the worker.
  void expect_arrival_filed() {
    auto begin = std::chrono::steady_clock::now();
    write(watched + "/arrival.txt", "new");
    ASSERT_TRUE(eventually([&] { return fs::exists(dest + "/arrival.txt"); }, 20s));
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 10s);
    EXPECT_FALSE(fs::exists(watched + "/arrival.txt"));
  }
  void TearDown() override {
    if (live) {
      EXPECT_TRUE(live->shutdown());
    }
  }
  std::shared_ptr<engine::AppState> live;
};

TEST_F(RealWorkerTest, FilesANewArrivalAfterItSettles) {
  start_live();
  if (HasFatalFailure() || IsSkipped()) return;
  expect_arrival_filed();
}

// A watched folder replaced on disk (moved aside, a new directory put at its path) is watched
// again, so a new arrival there wakes the worker too.
TEST_F(RealWorkerTest, WatchesAFolderReplacedOnDisk) {
  start_live();
  if (HasFatalFailure() || IsSkipped()) return;
  const auto scan_before = live->snapshot()->status.last_scan;
  fs::create_directories(dir / "replacement");
  fs::rename(watched, dir / "old-inbox");
  fs::rename(dir / "replacement", watched);
  // The move wakes the worker; wait for the pass it makes.
  ASSERT_TRUE(eventually([&] { return live->snapshot()->status.last_scan != scan_before; }));
  expect_arrival_filed();
  EXPECT_TRUE(live->snapshot()->status.issues.empty());
  EXPECT_EQ(live->snapshot()->status.native_watches, 1u);
}

}  // namespace
