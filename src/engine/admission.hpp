#pragma once
// Admission: whether one file, or one unfinished run, is taken by a rule revision now, and with
// which plan. The one decision behind the worker's pass over a folder, its resumption of the runs
// the user asked to retry, the preview, and the run of an approved preview: each of them asks here,
// so that what one of them takes, waits for or leaves alone, the others treat the same way.
//
// The order of the questions is the order of their answers' weight: a version that an unfinished
// run holds, or that the register has a result for, is left alone whatever its state; then a file
// that is not settled waits (its settling time, a writer that still holds it open, another
// program's companion beside it); then the worker reads the file again, and last the plan is made,
// a planning error becoming a blocked plan.
//
// Called under the state's run lock (asserted where assertions are checked), on the caller's
// thread (the worker or a command task); the register is read under the store lock, taken only
// around each query, and the file system under no lock. Nothing is changed, on disk or in the
// database.

#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <variant>

#include "engine/app_state.hpp"
#include "files/plan.hpp"
#include "files/scan.hpp"
#include "model/config.hpp"
#include "model/error.hpp"
#include "platform/watcher.hpp"
#include "store/store.hpp"

namespace engine {

enum class Verdict {
  Claimed,    // an unfinished run of this rule revision holds the file version
  Processed,  // the register holds a result for the file version under this rule revision
  Settling,   // not left alone for the settling time yet (only the worker's clock can say)
  Written,    // a process still holds the file open (for writing, where a write was seen): `reason` says which
  Companion,  // another program's companion beside the file says it has not finished with it
  Changed,    // the worker read the file again and it is another version, or is unreadable
  Gone,       // the unfinished run was resumed, changed or dropped since it was read
  Planned,    // to be run with `plan` (which may be blocked)
};

// True for the verdicts of a file that is not settled: it is taken later, not recorded now.
bool waiting(Verdict verdict);

// Whether a process still works on the file at `path`: Present when a read lease is refused or,
// where no lease can be had, the watcher (when given) saw it written, or created, and not closed
// for writing since; Open when the watcher only saw it opened and not closed since; otherwise
// None. None of this process's own descriptors of the file may be open. Any thread.
platform::Writers being_written(platform::Watcher* watcher, const std::string& path);

struct Admission {
  Verdict verdict = Verdict::Planned;
  // Written and Companion: why the file waits, in the user's words ("Not settled: ..."); Changed:
  // the error chain when the file could not be read again, else empty.
  std::string reason;
  // Companion: the path of the companion beside the file, whose removal or rename may end the wait.
  std::string companion;
  // Planned: the plan to run. Written and Companion when shown: the plan the file would get, blocked
  // by `reason`. For an approved run the approved plan stands and this is left empty.
  files::Plan plan;
};

// What the caller does with the answer.
enum class Use {
  Act,   // the worker: a waiting file gets no plan; the file is read again before it is planned
  Show,  // a preview: a waiting file is planned all the same, blocked by why it waits
  Run,   // an approved preview's run: only the register, the run's journal and waiting are asked again
};

// A file found by a scan (or an approved entry's source and planned version).
struct FileCandidate {
  const files::ScannedFile& file;
  // The worker's settling clock says it was left alone long enough; callers without such a clock
  // (a preview, an approved run: the user looked at the file) pass true.
  bool settled = true;
};

// An unfinished run of the rule revision, as read from the store.
struct RunCandidate {
  const store::PendingRun& run;
};

using Candidate = std::variant<FileCandidate, RunCandidate>;

// The rule revision being admitted for, and what its caller already read of the register.
struct AdmissionContext {
  AppState& state;
  const model::Config& config;  // the stored configuration the plans are made against
  const model::Rule& rule;
  const std::string& revision;
  Use use;
  // Destinations promised to earlier plans of the same preview (a fresh set for each worker plan);
  // only plans that will run add to it.
  files::ReservedSet& reserved;
  // The keys unfinished runs of the revision hold (engine::claimed_fingerprints), read by the
  // caller; none when it has not read them (the register's query answers for them as processed).
  const std::set<std::string>* claimed = nullptr;
  // The register's keys of the revision read earlier by the caller (the worker, once a pass); a
  // miss still asks the store.
  const std::unordered_set<std::string>* processed = nullptr;
  // The worker's watcher, which saw every process's opens, writes and closes since the watch
  // began: it answers for files no read lease can be had on (another owner's, or a file system
  // without leases). None when the worker has none; the lease then answers alone.
  platform::Watcher* watcher = nullptr;
  // The directories the worker's pass resolved already; none for a preview, which resolves its own.
  model::DirectoryCache* directories = nullptr;
};

// The decision for one candidate. Errors: the lock error, the store's, a fingerprint key that
// cannot be computed; never a planning error, which becomes a blocked plan.
model::Result<Admission> admit(AdmissionContext& context, const Candidate& candidate);

}  // namespace engine
