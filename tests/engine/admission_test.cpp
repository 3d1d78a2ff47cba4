// The admission decision as a table: a file (or an unfinished run) in one state, asked about by
// each of its callers, and the verdict each of them gets. Every row is staged for real: files in a
// temporary folder, the register and the journal of pending runs in a real profile database, a
// writer that holds the file open.

#include "engine/admission.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/ops_fixture.hpp"
#include "files/fingerprint.hpp"
#include "files/journal.hpp"
#include "files/plan.hpp"
#include "files/scan.hpp"
#include "platform/lease.hpp"

namespace engine {

// How a failure names a verdict.
void PrintTo(Verdict verdict, std::ostream* out) {
  switch (verdict) {
    case Verdict::Claimed:
      *out << "Claimed";
      return;
    case Verdict::Processed:
      *out << "Processed";
      return;
    case Verdict::Settling:
      *out << "Settling";
      return;
    case Verdict::Written:
      *out << "Written";
      return;
    case Verdict::Companion:
      *out << "Companion";
      return;
    case Verdict::Changed:
      *out << "Changed";
      return;
    case Verdict::Gone:
      *out << "Gone";
      return;
    case Verdict::Planned:
      *out << "Planned";
      return;
  }
}

}  // namespace engine

namespace {

using engine::Verdict;
namespace fs = std::filesystem;

// What the admission carries beside its verdict.
enum class Plan {
  None,     // no plan: the caller already holds the one it runs, or gets none
  Steps,    // a plan to run, whose destinations are promised to it
  Blocked,  // a plan shown, never run from here
};

// One caller's answer: `reason` and a blocked plan's `blocked` are the messages exactly, with
// "{file}" standing for the file's path and "{dest}" for its destination's.
struct Expect {
  Verdict verdict;
  Plan plan = Plan::None;
  std::string_view reason = {};
  std::string_view blocked = {};
};

// None where that caller never meets the state.
using Column = std::optional<Expect>;

constexpr std::string_view kCompanion =
    "Not settled: {file}.part stands beside it, and the file waits until that is gone.";
constexpr std::string_view kWritten =
    "Not settled: the file is still open for writing and waits until its writer closes it.";
constexpr std::string_view kChangedWhilePlanning = "File changed while planning; preview again.";
constexpr std::string_view kGone = "Cannot inspect {file}: No such file or directory";
constexpr std::string_view kTaken = "Destination already exists; nothing will be overwritten: {dest}";

std::string filled(std::string_view text, const std::string& file, const std::string& dest) {
  std::string out(text);
  for (auto [key, value] : {std::pair{std::string_view("{file}"), &file}, {"{dest}", &dest}}) {
    if (auto at = out.find(key); at != std::string::npos) out.replace(at, key.size(), *value);
  }
  return out;
}

enum class FileState {
  Fresh,
  Claimed,             // an unfinished run of the revision holds this version
  ProcessedThisPass,   // in the register's keys the caller read before
  ProcessedInStore,    // recorded since the caller read the register
  ProcessedWhileOpen,  // recorded, and a writer holds it open again
  LeftAloneTooBriefly,
  CompanionAtScan,     // a part file beside it when the folder was listed, still there
  CompanionSinceScan,  // a part file that appeared after the listing
  CompanionGone,       // a part file at the listing, gone since
  OpenForWriting,
  ChangedSinceScan,
  RemovedSinceScan,
  DestinationTaken,
};

struct FileRow {
  const char* name;
  FileState state;
  Column watch, preview, approved;
};

const FileRow kFileRows[] = {
    {"Fresh", FileState::Fresh, Expect{Verdict::Planned, Plan::Steps}, Expect{Verdict::Planned, Plan::Steps},
     Expect{Verdict::Planned}},
    {"Claimed", FileState::Claimed, Expect{Verdict::Claimed}, Expect{Verdict::Claimed}, Expect{Verdict::Claimed}},
    {"ProcessedThisPass", FileState::ProcessedThisPass, Expect{Verdict::Processed}, Expect{Verdict::Processed},
     Expect{Verdict::Processed}},
    {"ProcessedInStore", FileState::ProcessedInStore, Expect{Verdict::Processed}, Expect{Verdict::Processed},
     Expect{Verdict::Processed}},
    // A version with a result is left alone whatever its state: it is not reported as waiting.
    {"ProcessedWhileOpen", FileState::ProcessedWhileOpen, Expect{Verdict::Processed}, Expect{Verdict::Processed},
     Expect{Verdict::Processed}},
    // Only the worker's clock can say.
    {"LeftAloneTooBriefly", FileState::LeftAloneTooBriefly, Expect{Verdict::Settling}, std::nullopt, std::nullopt},
    {"CompanionAtScan", FileState::CompanionAtScan, Expect{Verdict::Companion, Plan::None, kCompanion},
     Expect{Verdict::Companion, Plan::Blocked, kCompanion}, Expect{Verdict::Companion, Plan::None, kCompanion}},
    // A preview shows the listing; the worker and an approved run look again right before acting.
    {"CompanionSinceScan", FileState::CompanionSinceScan, Expect{Verdict::Companion, Plan::None, kCompanion},
     Expect{Verdict::Planned, Plan::Steps}, Expect{Verdict::Companion, Plan::None, kCompanion}},
    {"CompanionGone", FileState::CompanionGone, Expect{Verdict::Planned, Plan::Steps},
     Expect{Verdict::Companion, Plan::Blocked, kCompanion}, Expect{Verdict::Planned}},
    {"OpenForWriting", FileState::OpenForWriting, Expect{Verdict::Written, Plan::None, kWritten},
     Expect{Verdict::Written, Plan::Blocked, kWritten}, Expect{Verdict::Written, Plan::None, kWritten}},
    // Only the worker reads the file again; a preview's planning and a run's actions check the
    // version themselves.
    {"ChangedSinceScan", FileState::ChangedSinceScan, Expect{Verdict::Changed},
     Expect{Verdict::Planned, Plan::Blocked, {}, kChangedWhilePlanning}, Expect{Verdict::Planned}},
    {"RemovedSinceScan", FileState::RemovedSinceScan, Expect{Verdict::Changed, Plan::None, kGone},
     Expect{Verdict::Planned, Plan::Blocked, {}, kGone}, Expect{Verdict::Planned}},
    // A planning error is a blocked plan, not an error, for every caller that plans.
    {"DestinationTaken", FileState::DestinationTaken, Expect{Verdict::Planned, Plan::Blocked, {}, kTaken},
     Expect{Verdict::Planned, Plan::Blocked, {}, kTaken}, Expect{Verdict::Planned}},
};

enum class RunState {
  RetryAsked,
  RetryNotAsked,
  ResumedSinceRead,  // its journal changed after the caller read it
  DroppedSinceRead,  // finished (or dropped) after the caller read it
  CompanionBesideSource,
  SourceOpenForWriting,
};

struct RunRow {
  const char* name;
  RunState state;
  Column retry, preview, approved;
};

const RunRow kRunRows[] = {
    {"RetryAsked", RunState::RetryAsked, Expect{Verdict::Planned, Plan::Steps}, Expect{Verdict::Planned, Plan::Steps},
     Expect{Verdict::Planned}},
    // The worker resumes only what the user asks to retry; an approved run stands for itself.
    {"RetryNotAsked", RunState::RetryNotAsked, Expect{Verdict::Gone}, Expect{Verdict::Planned, Plan::Steps},
     Expect{Verdict::Planned}},
    {"ResumedSinceRead", RunState::ResumedSinceRead, Expect{Verdict::Gone}, Expect{Verdict::Planned, Plan::Steps},
     Expect{Verdict::Gone}},
    {"DroppedSinceRead", RunState::DroppedSinceRead, Expect{Verdict::Gone}, Expect{Verdict::Planned, Plan::Steps},
     Expect{Verdict::Gone}},
    {"CompanionBesideSource", RunState::CompanionBesideSource, Expect{Verdict::Companion, Plan::None, kCompanion},
     Expect{Verdict::Companion, Plan::Blocked, kCompanion}, Expect{Verdict::Companion, Plan::None, kCompanion}},
    {"SourceOpenForWriting", RunState::SourceOpenForWriting, Expect{Verdict::Written, Plan::None, kWritten},
     Expect{Verdict::Written, Plan::Blocked, kWritten}, Expect{Verdict::Written, Plan::None, kWritten}},
};

void PrintTo(const FileRow& row, std::ostream* out) { *out << row.name; }
void PrintTo(const RunRow& row, std::ostream* out) { *out << row.name; }

// The rule revision being admitted for, on a real state: a rule moving the Inbox's text files to
// the destination folder, and one file a.txt.
class AdmissionTest : public ops_test::OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    moving = rule("txt", {move_to(dest)});
    model::Config config = stored();
    config.rules.push_back(moving);
    save(config);
    auto made = model::rule_revision(moving, folder);
    ASSERT_TRUE(made);
    revision = *made;
    file = inbox + "/a.txt";
    support::write_file(file, "text");
  }

  void keep_open_for_writing() {
    writer.open(file, std::ios::app);
    ASSERT_TRUE(writer.is_open());
    if (platform::writers(file) != platform::Writers::Present) {
      GTEST_SKIP() << "the kernel cannot say here whether a file is open for writing (no read leases)";
    }
  }

  void record_processed(const std::string& key) {
    auto db = engine::lock(state->store);
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->record_result(moving.id, revision, {key}, activity(), std::nullopt));
  }

  store::Activity activity() const {
    return {.id = 0,
            .timestamp = "2026-01-01T00:00:00Z",
            .rule_name = moving.name,
            .source = file,
            .outcome = files::Outcome::Success,
            .message = "Moved",
            .destinations = {dest + "/a.txt"}};
  }

  void checkpoint(const files::RunProgress& progress) {
    auto db = engine::lock(state->store);
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->checkpoint("run-1", moving.id, revision, progress));
  }

  std::vector<store::PendingRun> pending_runs() {
    auto db = engine::lock(state->store);
    EXPECT_TRUE(db);
    auto runs = (*db)->pending_runs(moving.id, revision);
    EXPECT_TRUE(runs) << runs.error().chain();
    return runs ? *runs : std::vector<store::PendingRun>{};
  }

  // Asks as `use` would, under the run lock as every caller does, and compares with `expect`.
  void expect_admission(engine::Use use, const char* use_name, const engine::Candidate& candidate, const Expect& expect,
                        const std::set<std::string>* claimed = nullptr,
                        const std::unordered_set<std::string>* processed = nullptr) {
    SCOPED_TRACE(use_name);
    const model::Config config = stored();
    files::ReservedSet reserved;
    engine::AdmissionContext context{.state = *state,
                                     .config = config,
                                     .rule = moving,
                                     .revision = revision,
                                     .use = use,
                                     .reserved = reserved,
                                     .claimed = claimed,
                                     .processed = processed};
    auto held = engine::lock(state->run_lock);
    ASSERT_TRUE(held);
    auto admitted = engine::admit(context, candidate);
    ASSERT_TRUE(admitted) << admitted.error().chain();

    EXPECT_EQ(admitted->verdict, expect.verdict);
    EXPECT_EQ(admitted->reason, filled(expect.reason, file, dest + "/a.txt"));
    const files::Plan& plan = admitted->plan;
    switch (expect.plan) {
      case Plan::None:
        EXPECT_TRUE(plan == files::Plan{}) << "a plan for " << plan.source;
        break;
      case Plan::Steps:
        EXPECT_EQ(plan.blocked, std::nullopt);
        EXPECT_EQ(plan.source, file);
        EXPECT_FALSE(plan.steps.empty());
        break;
      case Plan::Blocked:
        EXPECT_EQ(plan.source, file);
        // A waiting file is shown blocked by why it waits.
        EXPECT_EQ(plan.blocked, filled(expect.blocked.empty() ? expect.reason : expect.blocked, file, dest + "/a.txt"));
        break;
    }
    // Only a plan that will run is promised its destinations.
    EXPECT_EQ(reserved.empty(), expect.plan != Plan::Steps);
  }

  model::Rule moving;
  std::string revision;
  std::string file;
  std::ofstream writer;
};

class FileAdmission : public AdmissionTest, public ::testing::WithParamInterface<FileRow> {};

TEST_P(FileAdmission, EachCallerGetsItsVerdict) {
  const FileRow& row = GetParam();
  if (row.state == FileState::CompanionAtScan || row.state == FileState::CompanionGone) {
    support::write_file(file + ".part", "");
  }
  if (row.state == FileState::DestinationTaken) support::write_file(dest + "/a.txt", "another");

  auto listed = files::scan(folder);
  ASSERT_TRUE(listed) << listed.error().chain();
  ASSERT_EQ(listed->size(), 1u);
  const files::ScannedFile scanned = listed->front();
  auto key = scanned.fingerprint.key();
  ASSERT_TRUE(key);

  std::set<std::string> claimed;
  std::unordered_set<std::string> processed;
  bool settled = true;
  switch (row.state) {
    case FileState::Claimed:
      claimed.insert(*key);
      break;
    case FileState::ProcessedThisPass:
      processed.insert(*key);
      break;
    case FileState::ProcessedInStore:
      record_processed(*key);
      break;
    case FileState::ProcessedWhileOpen:
      record_processed(*key);
      keep_open_for_writing();
      if (IsSkipped()) return;
      break;
    case FileState::LeftAloneTooBriefly:
      settled = false;
      break;
    case FileState::CompanionSinceScan:
      support::write_file(file + ".part", "");
      break;
    case FileState::CompanionGone:
      fs::remove(file + ".part");
      break;
    case FileState::OpenForWriting:
      keep_open_for_writing();
      if (IsSkipped()) return;
      break;
    case FileState::ChangedSinceScan:
      support::write_file(file, "longer text");
      break;
    case FileState::RemovedSinceScan:
      fs::remove(file);
      break;
    case FileState::Fresh:
    case FileState::CompanionAtScan:
    case FileState::DestinationTaken:
      break;
  }

  const engine::FileCandidate candidate{.file = scanned, .settled = settled};
  if (row.watch) expect_admission(engine::Use::Act, "watch", candidate, *row.watch, &claimed, &processed);
  if (row.preview) expect_admission(engine::Use::Show, "preview", candidate, *row.preview, &claimed, &processed);
  if (row.approved) expect_admission(engine::Use::Run, "approved run", candidate, *row.approved, &claimed, &processed);
}

INSTANTIATE_TEST_SUITE_P(Rows, FileAdmission, ::testing::ValuesIn(kFileRows),
                         [](const auto& row) { return std::string(row.param.name); });

class RunAdmission : public AdmissionTest, public ::testing::WithParamInterface<RunRow> {};

TEST_P(RunAdmission, EachCallerGetsItsVerdict) {
  const RunRow& row = GetParam();
  // A run cut short before its first action.
  auto fingerprint = files::fingerprint(file);
  ASSERT_TRUE(fingerprint);
  auto plan = files::plan_file(stored(), moving, file, *fingerprint);
  ASSERT_TRUE(plan) << plan.error().chain();
  auto progress = files::RunProgress::create(*plan);
  ASSERT_TRUE(progress);
  checkpoint(*progress);
  if (row.state != RunState::RetryNotAsked) {
    auto db = engine::lock(state->store);
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->retry_failures());
  }
  auto runs = pending_runs();
  ASSERT_EQ(runs.size(), 1u);
  const store::PendingRun read = runs.front();
  ASSERT_EQ(read.retry_requested, row.state != RunState::RetryNotAsked);

  switch (row.state) {
    case RunState::ResumedSinceRead: {
      files::RunProgress resumed = *progress;
      resumed.uncertain = true;
      checkpoint(resumed);
      break;
    }
    case RunState::DroppedSinceRead: {
      auto db = engine::lock(state->store);
      ASSERT_TRUE(db);
      ASSERT_TRUE(
          (*db)->record_result(moving.id, revision, progress->fingerprints, activity(), std::string_view("run-1")));
      break;
    }
    case RunState::CompanionBesideSource:
      support::write_file(file + ".part", "");
      break;
    case RunState::SourceOpenForWriting:
      keep_open_for_writing();
      if (IsSkipped()) return;
      break;
    case RunState::RetryAsked:
    case RunState::RetryNotAsked:
      break;
  }

  const engine::RunCandidate candidate{read};
  if (row.retry) expect_admission(engine::Use::Act, "retry", candidate, *row.retry);
  if (row.preview) expect_admission(engine::Use::Show, "preview", candidate, *row.preview);
  if (row.approved) expect_admission(engine::Use::Run, "approved run", candidate, *row.approved);
}

INSTANTIATE_TEST_SUITE_P(Rows, RunAdmission, ::testing::ValuesIn(kRunRows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
