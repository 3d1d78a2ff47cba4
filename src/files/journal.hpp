#pragma once
// The run journal: where a run on one file started, where the file is now, which steps remain, what
// the run produced, and whether a step was started without being seen to end. Saved by the engine
// before the first step and after every step; verification decides whether a saved run may continue
// (what a crash left of a run is recovery's, files/recovery.hpp).
//
// Plain values and pure functions apart from the file-system checks of verify, which only inspect. Any thread may call; the engine calls under its run lock.

#include <cstdint>
#include <optional>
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

constexpr auto json_form(std::type_identity<CopyRecord>) {
  return model::tuple_record<CopyRecord>(model::field("path", &CopyRecord::path),
                                         model::field("fingerprint", &CopyRecord::fingerprint));
}

// A name the step under way owns among the user's files, recorded in the journal before the name
// is made, so that recovery after a crash finishes it rather than leaving it behind for good.
// JSON: {"kind":"movedSource"|"trashInfo","path":...}.
enum class OwnedKind {
  MovedSource,  // a hidden name in the source's directory that the source moves to before removal
  TrashInfo,    // the Trash's info entry written for the source before the file moves in
};
constexpr auto name_table(OwnedKind) {
  using enum OwnedKind;
  return model::make_names<OwnedKind>("OwnedKind", {{MovedSource, "movedSource"}, {TrashInfo, "trashInfo"}});
}

struct OwnedName {
  OwnedKind kind = OwnedKind::MovedSource;
  std::string path;

  bool operator==(const OwnedName&) const = default;
};

constexpr auto json_form(std::type_identity<OwnedName>) {
  return model::tolerant_record<OwnedName>("OwnedName", model::field("kind", &OwnedName::kind),
                                           model::field("path", &OwnedName::path));
}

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
  // The private name that the step under way gives its temporary file in the destination's folder
  // where that volume has no unnamed temporary files (FUSE volumes); chosen and saved before a copy
  // or move starts and cleared once it ended, so that after a kill the file can be found and
  // removed by recovery. JSON key "temporary", written only when set and optional
  // when read (journals of earlier versions lack it).
  std::string temporary;
  std::optional<OwnedName> owned;         // a name the step under way owns, when it may make one
  // The copy a move across volumes wrote, as it stood complete and synced under its temporary name:
  // saved, synced, before it is published under the destination's name and long before the source
  // is removed, so that after a crash the destination can be proven to be this run's copy (the
  // same object in the same version) and not a look-alike. Cleared with the step. JSON key
  // "staged", a fingerprint, written only when set and optional when read.
  std::optional<Fingerprint> staged;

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

  // Appends the compact JSON object with the keys original_source, source, fingerprint, steps,
  // fingerprints, destinations, copies, completed, uncertain, in that order, and owned after
  // them when there is one, then staged when there is one.
  void serialize(std::string& out) const;
  std::string to_json() const;

  // Reads the JSON form back: every key required but temporary, owned and staged, a repeated key refused,
  // unknown keys ignored; an array of the nine values in order (or ten, with owned) is accepted too.
  // The expectation text is "struct RunProgress".
  static model::Result<RunProgress> read_text(std::string_view text);
};

constexpr auto json_form(std::type_identity<RunProgress>) {
  using R = RunProgress;
  return model::tolerant_record<R>("RunProgress", model::field("original_source", &R::original_source),
                                   model::field("source", &R::source), model::field("fingerprint", &R::fingerprint),
                                   model::field("steps", &R::steps), model::field("fingerprints", &R::fingerprints),
                                   model::field("destinations", &R::destinations), model::field("copies", &R::copies),
                                   model::field("completed", &R::completed), model::field("uncertain", &R::uncertain),
                                   model::object_only("temporary", &R::temporary), model::when_set("owned", &R::owned),
                                   model::object_only("staged", &R::staged));
}

// Appends a JSON array of strings (the `destinations` member).
void write_destinations(const std::vector<std::string>& destinations, std::string& out);
// Appends the `copies` array: [[path, fingerprint], ...].
void write_copies(const std::vector<CopyRecord>& copies, std::string& out);
// Reads the `copies` array; each element must be an array of exactly two values.
model::Result<std::vector<CopyRecord>> read_copies(const json::Value& value);

}  // namespace files
