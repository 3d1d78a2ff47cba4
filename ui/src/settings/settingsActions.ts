import type { Api } from "../api/api";
import type { Snapshot, ThemeMode, ToastMessage } from "../api/types";
import { formatTime } from "../common/dates";

// The work of the settings view's handlers, each to be run through `runAction`.

/** Switches starting at login and says what the switch now does. */
export function setStartupWork(
  api: Api,
  enabled: boolean,
  setToast: (toast: ToastMessage) => void,
): () => Promise<void> {
  return async () => {
    await api.setStartup(enabled);
    setToast({
      message: enabled ? "Quorrel will start hidden at login." : "Login startup is disabled.",
      severity: "success",
    });
  };
}

/**
 * Saves the snapshot's configuration with only its theme replaced, under that snapshot's generation.
 * The page takes the new colours from the next snapshot, not from this choice.
 */
export function saveThemeWork(api: Api, snapshot: Snapshot, theme: ThemeMode): () => Promise<void> {
  return async () => {
    await api.save({ ...snapshot.config, theme }, snapshot.generation);
  };
}

export const THEME_OPTIONS: ReadonlyArray<{ value: ThemeMode; label: string }> = [
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
  { value: "system", label: "Follow system" },
];

/** The caption on how the engine watches: "starting" before the first pass. */
export function watchesText(nativeWatches: number, lastScan: string | null): string {
  const when = lastScan === null ? "starting" : formatTime(lastScan);
  return `Native watches: ${nativeWatches}. Last reconciliation: ${when}.`;
}
