#pragma once
// The only operations through which the system changes files: a copy to a new name, a move, and the
// desktop Trash. None of them ever replaces an existing file, and none deletes a file permanently:
// a move across volumes removes its source only after its copy is published and the source is
// proven unchanged. None returns success before every name it created, renamed or removed is
// durable: each directory whose entries it changed is synced once (a power cut before that can
// undo the name), so the caller may record the action done as soon as it returns.
//
// Every operation runs on the caller's thread (the worker or a blocking command task, under the
// engine's run lock). Another process may change the source or destination at any moment, so each
// operation reaches both directories once, through descriptors opened without following any link,
// and acts relative to them: a link swapped in for a directory is refused, never followed. No
// operation starts on a source that a process holds open for writing (where the kernel can say so)
// or beside which another program keeps a companion that says it has not finished with it, and a move removes its
// source only if the object removed is the version that was copied. The cancel flag may be set by any thread; only
// copies look at it, before every chunk.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "files/fingerprint.hpp"
#include "files/journal.hpp"
#include "model/error.hpp"

namespace files {

// The shared stop flag (the engine's shutting-down flag); operations only read it.
using CancelFlag = std::atomic<bool>;

// Told the version of a copy a move wrote (its device, inode, length and modification time), on
// the caller's thread; see move_noclobber.
using StagedCopy = std::function<model::Status(const Fingerprint& copy)>;

// The destination's parent directory must be a real directory reached without symbolic links, on
// a volume that is mounted (see check_volume_mounted). Errors: "Missing destination directory.",
// "Invalid destination path." (not UTF-8), those of check_volume_mounted, the error of
// model::directory unchanged, "The destination directory changed to a symbolic link.".
model::Status check_parent(std::string_view destination);

// A folder that is, or lies inside, a mount point whose volume is not mounted now is an ordinary
// folder of the disk below: what is put there is hidden once the volume comes back. Errors:
// "Folder is unavailable: {directory} (its volume is not mounted)", or, for a folder inside the
// mount point, "Folder is unavailable: {directory} (its volume {mount point} is not mounted)";
// `given`, when not empty, is the text the messages show in place of `directory` (its resolved form).
model::Status check_volume_mounted(std::string_view directory, std::string_view given = {});

// The file at `path` must be the `expected` version. Errors: those of files::fingerprint unchanged
// ("Cannot inspect {path}" for a vanished file), or "Source changed since approval: {path}. No
// further action was taken.".
model::Status check_source(std::string_view path, const Fingerprint& expected);

// No other program's companion may stand beside the file at `path` (files::Companions): a download's
// part or control file, a database's log. Errors: "Source is not settled: {companion} stands beside
// it. No further action was taken.", "Cannot inspect {path}" over the system's error. Copies and
// moves make the same check themselves, in the directory they work in.
model::Status check_companions(std::string_view path);

// Copies the source to `destination`, which must not exist: the data goes to a private temporary
// file in the destination's directory (unnamed where the file system allows it, so that a process
// killed during the copy leaves nothing there), cloned where the file system shares extents and
// with the source's holes kept otherwise, which takes the source's permission bits, modification
// time and the user extended attributes that the destination's volume can hold, is synced to
// stable storage, and is published under the destination name, never replacing an entry, after the
// source (by name and through its open descriptor, change time included) and the destination
// directory are checked once more; the destination's directory is then synced. `published` (false
// on entry) becomes true the moment the destination name exists: a failure after that (the
// directory could not be synced: "Cannot sync the folder {directory}" over the system's error)
// leaves the complete copy in place. On any failure before it the temporary file is removed and the
// destination is not created; the source is only read. Errors include "Operation cancelled; the
// source was preserved.", "Source is still open for writing: {source}. No further action was
// taken.", the error of check_companions, "Cannot copy the extended attribute {name} of {source}"
// over the system's error and "Cannot publish {destination}; existing files are never overwritten"
// over the system's error.
// The destination directory is held open from the start; when its path names it no more, the
// copy is refused with what became of it: "The destination directory changed to a symbolic
// link.", "The destination directory {dir} was renamed to {where it is now}.", "... was replaced by
// another directory.", "... was removed." or "... was renamed or removed.". Another program may
// still rename it between that check and the publishing; then the file is where the directory went,
// and the error says so: "The destination directory {dir} was renamed to {place} during the action;
// the file is now {place}/{name}.".
// Where the destination's volume has no unnamed temporary files, the named one takes the name
// `temporary` when it is given (so that the caller can record it beforehand), else a random one.
model::Status copy_noclobber(std::string_view source, std::string_view destination, const Fingerprint& expected,
                             const CancelFlag& cancel, bool& published, std::string_view temporary = {});
// The same, for callers that need not know whether the name appeared.
model::Status copy_noclobber(std::string_view source, std::string_view destination, const Fingerprint& expected,
                             const CancelFlag& cancel);

// Moves the source to `destination`, which must not exist: one exclusive rename on the same
// volume, after which the destination's directory and, when it is another one, the source's are
// synced; across volumes a copy as above (which syncs the destination's directory, so the copy's
// name survives a crash), then the source is checked again, and only then is the source removed:
// moved to a private name in its own directory, proven there to be the copied version, and
// unlinked, and its directory synced; any other object found there, and the source itself when a
// process opened it for writing during the removal (where a read lease can be had), is put back
// under its name, or beside it under the first free numbered name when that was taken meanwhile.
// The destination directory is checked as for a copy; a rename into it that lands after another
// program renamed it fails with the same "... during the action; the file is now ..." error.
// `published` (false on entry) becomes true the moment the destination file exists, whether or not
// the move then finishes; after a failure with `published` true the destination holds a complete,
// synced copy and the source is still in place. Errors include "Cannot move {source} to
// {destination}; existing files are never overwritten" over the system's error, "Destination {} was
// preserved, but the source changed and was not removed" and "Destination {} was preserved, but the
// source could not be removed", each over its cause, and "Cannot sync the folder {directory}" over
// the system's error after the file was moved.
// A move across volumes names its temporary file as copy_noclobber does with `temporary`.
// `aside`, when given, is the private name to use (a name in the source's directory that the
// caller recorded before the move, so that a crash before the unlink can be finished by
// recovery); a taken `aside` leaves the source in place. Without it a random one is chosen.
// `staged`, when given, is told the copy of a move across volumes once it is complete and synced
// under its temporary name, before its last checks and its publishing (so that the caller can
// record, before the destination's name can exist, what proves that file its own); its failure
// ends the move there, with nothing published and the source untouched, as the move's error.
model::Status move_noclobber(std::string_view source, std::string_view destination, const Fingerprint& expected,
                             const CancelFlag& cancel, bool& published, std::string_view temporary = {},
                             std::string_view aside = {}, const StagedCopy& staged = {});

// A fresh private name for `source` to move aside to, in its own directory (hidden, ".tmp" and 6
// random letters and digits), for move_noclobber's `aside`; fails only without randomness.
model::Result<std::string> aside_name(std::string_view source);

// Hands the file to the desktop Trash, whose names are durable on success (platform::trash). There
// is no fallback: when the Trash refuses, the file stays
// and the error is the platform's own text; the caller words the failure.
model::Status trash(std::string_view path);

// The actions of recovery (files/recovery.hpp decides which), each directory it changes synced:
// Removes the regular file `name` of `directory` (the temporary file a killed copy left); nothing
// there, or something that is not a regular file, is left as it is. Errors: "Cannot remove the
// temporary file {path}" over the system's error (a failed sync included).
model::Status remove_temporary(std::string_view directory, std::string_view name);
// Removes the source that a move across volumes left under its private name `hidden`, when it is
// still the `expected` version. Errors: the system's, "Source changed since approval: {hidden}. No
// further action was taken." for another version, "Cannot sync the folder {directory}".
model::Status remove_moved_aside(std::string_view hidden, const Fingerprint& expected);
// Removes the source of a move across volumes that was cut after its copy was published, as the
// move itself removes it: only while it is still the `expected` version holding the bytes of the
// copy at `destination`, held open for writing by no process and without another program's
// companion beside it, moved to the private name `aside`
// in its own directory (which the caller recorded), proven there to be that version, unlinked, and
// its directory synced; anything else is put back under its name. Errors: those of the move's
// removal ("Destination {destination} was preserved, but the source changed and was not removed",
// "... but the source could not be removed", over their cause).
model::Status remove_copied_source(std::string_view source, std::string_view destination, const Fingerprint& expected,
                                   std::string_view aside);
// Gives the source left under `hidden` its own `name` back in the same directory, or the first
// free numbered name beside it when that is taken; never replaces an entry. Returns the path it
// took. Errors: the system's, "Cannot sync the folder {directory}".
model::Result<std::string> put_back_moved_aside(std::string_view hidden, std::string_view name);

}  // namespace files
