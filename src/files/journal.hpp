#pragma once
// The run journal: where a run on one file started, where the file is now, which steps remain, what
// the run produced, and whether a step was started without being seen to end. Saved by the engine
// before the first step and after every step; verification decides whether a saved run may continue,
// and a recovery plan continues it without repeating completed steps or choosing a new name.
//
// Plain values and pure functions apart from the file-system checks of verify and recovery_plan,
// which only inspect. Any thread may call; the engine calls under its run lock.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/fingerprint.hpp"
#include "files/json_read.hpp"
#include "files/plan.hpp"
#include "model/config.hpp"
#include "model/error.hpp"

namespace files {

// A copy the run published: its path and its fingerprint right after publication.
// JSON: a two-element array [path, fingerprint].
struct CopyRecord {
  std::string path;
  Fingerprint fingerprint;

  bool operator==(const CopyRecord&) const = default;
};

struct RunProgress {
  std::string original_source;            // the plan's source when the run began; never changes
  std::string source;                     // the file's current path
  Fingerprint fingerprint;                // the file's fingerprint at its current path
  std::vector<PlannedStep> steps;         // the steps not yet completed, the next one first
  std::vector<std::string> fingerprints;  // keys: the starting version's, then one per move or rename
  std::vector<std::string> destinations;  // destinations of completed steps, in completion order
  std::vector<CopyRecord> copies;         // every published copy
  uint64_t completed = 0;                 // the number of completed steps
  bool uncertain = false;                 // a step is under way, or failed in a way that may have changed files

  // Every field equal (texts byte for byte, lists element by element).
  bool operator==(const RunProgress&) const = default;

  // The journal at the start of a run of `plan`: every step (no-ops included), the starting
  // fingerprint's key, nothing completed. Fails only when the key cannot be computed.
  static model::Result<RunProgress> create(const Plan& plan);

  // A plan of the remaining work from the current source; never blocked.
  Plan plan() const;

  // Whether the run may continue: refused while `uncertain` is set; the current source must be
  // the current fingerprint's version while steps remain; every published copy must be unchanged.
  // Only inspects the file system.
  model::Status verify() const;

  // Whether the disk proves that the step this journal marks as uncertain never began: the front
  // step's source is still the journal's version at its place, and the step's destination (when
  // it has one) is absent or holds something that is not the copy the step makes: not a regular
  // file, or of another length or modification second than the source, which a copy keeps. The
  // Trash only ever renames a file within its volume, so a Trash step that left the file in place
  // did not happen. False when the journal is not uncertain, and whenever the disk cannot say.
  // Only inspects the file system.
  bool step_never_began() const;

  // Appends the compact JSON object with the keys original_source, source, fingerprint, steps,
  // fingerprints, destinations, copies, completed, uncertain, in that order.
  void serialize(std::string& out) const;
  std::string to_json() const;

  // Reads the JSON form back: every key required, a repeated key refused, unknown keys ignored; an
  // array of the nine values in order is accepted too. The expectation text is "struct RunProgress".
  static model::Result<RunProgress> read_text(std::string_view text);
  static model::Result<RunProgress> read_value(const json::Value& value);
};

// Appends a JSON array of strings (the `destinations` member).
void write_destinations(const std::vector<std::string>& destinations, std::string& out);
// Appends the `copies` array: [[path, fingerprint], ...].
void write_copies(const std::vector<CopyRecord>& copies, std::string& out);
// Reads the `copies` array; each element must be an array of exactly two values.
model::Result<std::vector<CopyRecord>> read_copies(const json::Value& value);

// The journal from which a resumed run continues: `progress` itself, with `uncertain` cleared when
// the disk proves that the uncertain step never began (RunProgress::step_never_began), so that the
// run goes on as if that step had not been started. Every other uncertain journal is returned as it
// is, for verification to refuse. Only inspects the file system.
RunProgress resumable(const RunProgress& progress);

// The plan that continues the journal's run (from the journal `resumable` makes of it), blocked (with the whole error
// chain as its reason, the remaining steps kept) when verification fails or a remaining destination is unusable,
// watched or taken; recovery never chooses a numbered name. When not blocked, the destinations join `reserved`; a
// blocked plan leaves `reserved` as it was. Never fails; only inspects the file system.
Plan recovery_plan(const RunProgress& progress, const model::Config& config, ReservedSet& reserved);

}  // namespace files
