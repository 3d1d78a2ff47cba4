#pragma once
// Recovery: what a crash can leave of a run, and what becomes of each leftover. A run saves its
// journal, synced, right before every action, with the step marked as under way and every name
// the action may make among the user's files recorded before it is made. After a crash the disk
// and that journal are read together, and each leftover gets one decision, taken from what the
// disk proves and never from what is likely:
//
//   leftover             decisions
//   named temporary file Remove (a regular file at the recorded name), Forget (nothing there)
//   hidden source        Remove (it is the journal's version and the destination holds the same
//                        bytes: the move is complete), PutBack (it is the run's object, anything
//                        else), Forget (gone, or another object)
//   Trash info entry     Remove (its file never arrived and it is the entry this trash writes),
//                        Keep (its file arrived: the record of a trash that happened), Forget
//                        (gone, or another program's)
//   uncertain step       NeverBegan (nothing of it is on disk: the run goes on with it), Finished
//                        (the disk holds its whole result: recorded done, the run goes on with the
//                        next step), RemoveSource (a move across volumes published its proven copy
//                        and left its source unchanged: the source is removed as the move removes
//                        it, then as Finished), Ask (anything else: left for the user to inspect)
//
// A name that cannot be inspected is kept (Keep), and its step asked about. The step is judged as
// the disk stands once its names are finished: a hidden source that is put back is in its place
// again. What each kind of step can prove:
// - copy: the source must be the journal's version in place. Never began when the destination is
//   absent, or plainly not the copy (not a regular file, or of another length or modification
//   second than the source, both of which a copy keeps); finished when it holds exactly the
//   source's bytes; asked when it looks like the copy but its bytes differ.
// - move or rename within one volume (one exclusive rename): never began as for a copy; finished
//   when the source's name is free and the destination is the journal's object (device and inode)
//   in the journal's version.
// - move across volumes (the copy recorded in the journal, synced, then published, then the source
//   renamed to its hidden name, checked and unlinked): finished when the source is gone and the
//   destination, on another volume, has the journal's length and modification time to the
//   nanosecond, or when the source is the hidden name holding the same bytes as the destination.
//   The copy published while the source still has its own name is the move's own when the
//   destination is the very copy the journal recorded (device, inode, length and modification
//   time) and holds the source's bytes, and the source is the journal's version with nothing under
//   the hidden name: the source is then removed as the move would have removed it (RemoveSource).
//   A published copy the journal holds no record of (a journal of an earlier version) is asked
//   about.
// - trash: never began while the source is the journal's version in place (the Trash only renames
//   within a volume); finished when the source's name is free and the Trash's file at the
//   recorded slot is the journal's object.
//
// Runs on the caller's thread. The engine calls under its run lock, so no run is under way on the
// journal read. `inspect`, `resumable` and `recovery_plan` only read the disk; `recover` changes
// it, through the actions of ops.hpp, each directory it changes synced before it returns.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/journal.hpp"
#include "files/plan.hpp"
#include "model/config.hpp"
#include "model/error.hpp"

namespace files {

// A name an interrupted step may have left among the user's files, as its journal records it.
enum class Leftover {
  TemporaryFile,  // `temporary`: the named temporary file of a copy onto a volume without unnamed ones
  HiddenSource,   // `owned` MovedSource: where a move across volumes renames its source before removal
  TrashInfo,      // `owned` TrashInfo: the info entry a trash writes before the file moves in
};

enum class NameDecision {
  Forget,   // nothing of it is there, or what is there is not the run's: nothing is touched, the record goes
  Keep,     // left as it is, with its record
  Remove,   // removed
  PutBack,  // the hidden source gets its own name back, or the first free numbered one beside it
};

enum class StepDecision {
  NeverBegan,    // the run goes on with the step as not started
  Finished,      // recorded done as a run records it, and the run goes on with the next step
  RemoveSource,  // the move's source is removed as the move removes it, then as Finished
  Ask,           // stays uncertain, for the user
};

struct Findings {
  std::vector<std::pair<Leftover, NameDecision>> names;  // in the order they are finished
  std::optional<StepDecision> step;                      // when the journal marks a step under way

  bool operator==(const Findings&) const = default;
};

// The decisions for what `progress` records of an interrupted step. Only inspects.
Findings inspect(const RunProgress& progress);

struct Recovered {
  std::vector<std::string> reports;     // what was done that the user should know, in the user's words
  std::optional<StepDecision> step;     // the step's decision, carried out
  std::optional<model::Error> failure;  // a name that could not be finished; its record and the step stay
};

// Carries out the decisions of `inspect`: each name on disk, its record then cleared (Keep keeps
// both), and then the step in the journal: NeverBegan clears `uncertain`; Finished records the
// step done with what it produced (the copy, the moved file's new version and place);
// RemoveSource removes the source (files::remove_copied_source) and then records the step as
// Finished does. The first name that cannot be finished, or a source that cannot be removed, stops
// the recovery there, with `failure` set: what was done before it is in `progress`, and the step
// stays undecided (with the record of its private name). Reports, for the activity log:
// "An interrupted move left its source under the hidden name {hidden}; its copy {destination}
// holds the same version, so it was removed.", "An interrupted move left its source under the
// hidden name {hidden}; it was put back as {path}. Inspect the source and destinations before
// recovering manually.", "An interrupted trash left the Trash entry {info} without its file, so it
// was removed; the file stayed at {source}.", finished_report's sentence, and "Recovery finished
// the interrupted move to {destination}: its copy holds the same version as {source}, so the
// source was removed and the move recorded done."
Recovered recover(RunProgress& progress);

// "Recovery found that the interrupted {copy to D | move to D | rename to D | trash of S} had
// finished, and recorded it done." for the front step of `progress`.
std::string finished_report(const RunProgress& progress);

// The journal from which a resumed run continues: `progress` with the step's decision applied
// (as recover applies it), its names left as they are. Only inspects.
RunProgress resumable(const RunProgress& progress);

// The plan that continues the journal's run (from the journal `resumable` makes of it), blocked
// (with the whole error chain as its reason, the remaining steps kept) when verification fails or
// a remaining destination is unusable, watched or taken; recovery never chooses a numbered name.
// When not blocked, the destinations join `reserved`; a blocked plan leaves `reserved` as it was.
// Never fails; only inspects the file system.
Plan recovery_plan(const RunProgress& progress, const model::Config& config, ReservedSet& reserved);

}  // namespace files
