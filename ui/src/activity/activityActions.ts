import type { Api } from "../api/api";
import type { Confirmation, ToastMessage } from "../api/types";

/** What the activity confirmations change in the page when their work succeeds. */
export interface ActivityEffects {
  setConfirmation(confirmation: Confirmation | null): void;
  setToast(toast: ToastMessage): void;
}

/** The question behind "Retry failures"; its action asks the backend to reconsider failed and skipped files. */
export function retryConfirmation(api: Api, effects: ActivityEffects): Confirmation {
  return {
    title: "Retry failed and skipped files?",
    text:
      "Enabled rules will retry failed or skipped files and resume saved remaining actions. Completed actions " +
      "will not be repeated. Interrupted actions with an uncertain outcome require manual inspection.",
    label: "Retry files",
    dangerous: false,
    action: async () => {
      await api.retryFailures();
      effects.setConfirmation(null);
      effects.setToast({ message: "Failed and skipped files can be reconsidered.", severity: "info" });
    },
  };
}

/** The question behind "Clear"; only the log goes, never files or the record of what was processed. */
export function clearConfirmation(api: Api, effects: Pick<ActivityEffects, "setConfirmation">): Confirmation {
  return {
    title: "Clear activity?",
    text: "Only the visible activity log is cleared. Files and duplicate-processing protection are preserved.",
    label: "Clear activity",
    dangerous: false,
    action: async () => {
      await api.clearActivity();
      effects.setConfirmation(null);
    },
  };
}
