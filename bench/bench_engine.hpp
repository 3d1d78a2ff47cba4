#pragma once
// What the engine benchmarks share: a scratch directory with a watched folder, a destination and
// a profile; files made in bulk; a clock that moves only when told; and an engine whose worker is
// ticked by hand under one enabled rule that moves the folder's text files to the destination.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/app_state.hpp"
#include "files/scan.hpp"
#include "engine/worker.hpp"
#include "model/config.hpp"
#include "store/store.hpp"

namespace bench {

namespace fs = std::filesystem;

// Time moves only when the benchmark says so, so that passes are never postponed by the gap
// and files settle without sleeping.
class BenchClock final : public engine::Clock {
 public:
  time_point now() const override { return time_point(duration(ticks_.load())); }
  engine::ReceiveResult wait(engine::WakeReceiver& receiver, duration) const override { return receiver.try_receive(); }
  void advance(duration by) { ticks_ += by.count(); }

 private:
  std::atomic<duration::rep> ticks_{0};
};

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "quorrel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = fs::canonical(pattern).string();
    fs::create_directories(watched());
    fs::create_directories(dest());
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ec;
    if (!kept_) fs::remove_all(path_, ec);
  }
  // Leaves the folder in place for another program; whoever asked for it removes it.
  void keep() { kept_ = true; }
  std::string watched() const { return path_ + "/watched"; }
  std::string dest() const { return path_ + "/dest"; }
  std::string profile() const { return path_ + "/profile"; }
  std::string path() const { return path_; }

 private:
  std::string path_;
  bool kept_ = false;
};

inline void make_files(const std::string& dir, int count, int first = 0) {
  for (int i = first; i < first + count; ++i) {
    std::ofstream(dir + "/file-" + std::to_string(i) + ".txt") << "payload " << i;
  }
}

inline void check(const model::Status& status) {
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().chain().c_str());
    std::abort();
  }
}

// The watched folder (not recursive) and the enabled rule that files its text files.
struct Setup {
  model::Folder folder;
  model::Rule rule;

  explicit Setup(const Scratch& scratch)
      : folder{.id = model::random_uuid(), .name = "Bench", .path = scratch.watched(), .recursive = false},
        rule{.id = model::random_uuid(),
             .folder_id = folder.id,
             .name = "File text",
             .enabled = true,
             .match_mode = model::MatchMode::All,
             .conditions = {model::Condition{model::Condition::Extension{"txt"}}},
             .actions = {model::Action{model::Action::Move{scratch.dest()}}},
             .collision = model::CollisionPolicy::Skip} {}

  model::Config config() const {
    return model::Config{
        .schema_version = 1, .folders = {folder}, .rules = {rule}, .paused = false, .theme = model::ThemeMode::Light};
  }
};

// Records every file now in the folder as processed by the rule's current revision, as if an
// earlier run had filed them all.
inline void mark_processed(store::Store& store, const Setup& setup) {
  auto scanned = files::scan(setup.folder);
  if (!scanned) check(std::unexpected(scanned.error()));
  std::vector<std::string> keys;
  for (const auto& file : *scanned) keys.push_back(file.fingerprint.key().value());
  auto revision = model::rule_revision(setup.rule, setup.folder).value();
  const store::Activity entry{.id = 0,
                              .timestamp = "2025-01-01T00:00:00+00:00",
                              .rule_name = setup.rule.name,
                              .source = setup.folder.path,
                              .outcome = files::Outcome::Success,
                              .message = "Processed before the benchmark.",
                              .destinations = {}};
  check(store.record_result(setup.rule.id, revision, keys, entry, std::nullopt));
}

struct Engine {
  std::shared_ptr<BenchClock> clock = std::make_shared<BenchClock>();
  std::shared_ptr<engine::AppState> state;
  std::unique_ptr<engine::Worker> worker;
  Setup setup;

  explicit Engine(const Scratch& scratch) : setup(scratch) {
    auto opened = engine::AppState::open(scratch.profile(), false, {.clock = clock, .watcher = {}});
    if (!opened) check(std::unexpected(opened.error()));
    state = opened->state;
    {
      auto db = engine::lock(state->store);
      if (!db) std::abort();
      check((*db)->save(setup.config()));
    }
    worker = std::make_unique<engine::Worker>(state, std::move(opened->receiver));
  }

  // Makes one pass now, whatever the timing.
  void pass() {
    clock->advance(std::chrono::seconds(61));
    state->signal();
    auto tick = worker->tick();
    if (!tick || *tick != engine::Worker::Tick::Pass) std::abort();
  }
};

}  // namespace bench
