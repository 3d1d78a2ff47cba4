import { errorText } from "./text";

/** What the frame of a user action touches in the page's state. */
export interface ActionFrame {
  setBusy(busy: boolean): void;
  setActionError(text: string | null): void;
  /** Reads the snapshot again and stores it; a failure goes to the caller. */
  refreshSnapshot(): Promise<void>;
}

/**
 * Runs one user action: marks the page busy, awaits the work, then re-reads the snapshot. A failure of
 * either step becomes the action error (the snapshot is not re-read after a failed work). Busy is
 * cleared on every path. Resolves true when both steps succeeded; never rejects.
 */
export async function runAction(frame: ActionFrame, work: () => Promise<void>): Promise<boolean> {
  frame.setBusy(true);
  frame.setActionError(null);
  try {
    await work();
    await frame.refreshSnapshot();
    return true;
  } catch (failure) {
    frame.setActionError(errorText(failure));
    return false;
  } finally {
    frame.setBusy(false);
  }
}

/** True while an action runs or the backend is unreachable: every changing control is then disabled. */
export function controlsDisabled(busy: boolean, connectionError: string | null): boolean {
  return busy || connectionError !== null;
}
