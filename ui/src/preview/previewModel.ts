import type { Preview, PreviewEntry, PlannedStep, RunSummary } from "../api/types";

/**
 * An entry the run would actually work on: not blocked, not handled before, and
 * either resuming an unfinished run or holding at least one step that changes something.
 * A resuming entry counts even when its remaining steps are all no-ops, because the
 * run still has to settle its journal.
 */
export function isRunnable(entry: PreviewEntry): boolean {
  if (entry.blocked !== null || entry.previouslyProcessed) return false;
  return entry.resuming || entry.steps.some((step) => !step.noOp);
}

/** The entries that running the preview would work on (N in the dialog's texts). */
export function runnableEntries(preview: Preview): PreviewEntry[] {
  return preview.entries.filter(isRunnable);
}

/** Whether running the preview sends any file to the Trash; only runnable entries count. */
export function isTrashRun(preview: Preview): boolean {
  return runnableEntries(preview).some((entry) => entry.steps.some((step) => step.kind === "trash"));
}

/** "file has" for one, "files have" otherwise. */
function filesHave(count: number): string {
  return count === 1 ? "file has" : "files have";
}

/** The information line that opens the dialog's body. */
export function plannedChangesText(count: number): string {
  return (
    `Nothing has changed. ${count} ${filesHave(count)} planned changes. ` +
    "Approval expires after five minutes; changed files or targets will be refused."
  );
}

/** The label of the run button. */
export function runButtonText(count: number): string {
  return `Run ${count} planned ${count === 1 ? "change" : "changes"}`;
}

/** The warning about entries the backend counted but did not list. */
export function omittedText(omitted: number): string {
  return (
    `${omitted} additional blocked or unchanged files are omitted. They do not prevent running ` +
    "the planned changes. Resolve conflicts and preview again to reconsider them."
  );
}

export const TRUNCATED_TEXT =
  "This preview includes the first 250 runnable matches. Run this batch, then preview again for the next batch.";
export const TRASH_RUN_TEXT =
  "This run will send matching files to the OS Trash / Recycle Bin. Review the list carefully. No permanent deletion is used.";
export const NO_ENTRIES_TEXT = "No matching files right now. This preview only inspects the selected folder.";
export const RESUMING_TEXT = "Resume remaining actions. Completed actions will not be repeated.";

/** Whether the entry is shown as a problem: blocked, and not already handled. */
export function isBlockedEntry(entry: PreviewEntry): boolean {
  return entry.blocked !== null && !entry.previouslyProcessed;
}

/** The chip text at the right of an entry's file name, with the size as the default. */
export function entryChipLabel(entry: PreviewEntry, formatSize: (bytes: number) => string): string {
  if (entry.previouslyProcessed) return "Already handled";
  if (entry.blocked !== null) return "Blocked";
  if (entry.steps.every((step) => step.noOp)) return "No change";
  return formatSize(entry.bytes);
}

/** One step line: "1. Move to /path", "2. Send to OS Trash / Recycle Bin", "3. No change". */
export function stepText(step: PlannedStep, index: number): string {
  const prefix = `${index + 1}. `;
  if (step.noOp) return `${prefix}No change`;
  if (step.kind === "trash") return `${prefix}Send to OS Trash / Recycle Bin`;
  const kind = step.kind.charAt(0).toUpperCase() + step.kind.slice(1);
  return `${prefix}${kind} to ${step.destination ?? ""}`;
}

/** The toast after a successful run: warning when any file failed. */
export function runSummaryToast(summary: RunSummary): { message: string; severity: "success" | "warning" } {
  return {
    message:
      `${summary.succeeded} completed, ${summary.skipped} skipped, ${summary.failed} failed. ` +
      "Review activity for details.",
    severity: summary.failed > 0 ? "warning" : "success",
  };
}
