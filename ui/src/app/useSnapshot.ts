import { useCallback, useState } from "react";
import type { Api } from "../api/api";
import type { Snapshot } from "../api/types";
import { keepUnchanged } from "../common/keepUnchanged";
import { errorText } from "../common/text";
import { usePolling } from "../common/usePolling";

export interface SnapshotState {
  /** The last snapshot received, or null before the first. */
  snapshot: Snapshot | null;
  /** The text of the last failed read, or null: every successful read clears it. */
  connectionError: string | null;
  /** Reads the snapshot again and stores it; a failure goes to the caller. */
  refreshSnapshot(): Promise<void>;
}

/**
 * The page's snapshot and whether the backend answers: polled from mount on (a failed poll keeps the
 * last snapshot on screen) and read again after every action. A snapshot equal to the one held is
 * not stored again, so nothing drawn from it is drawn again.
 */
export function useSnapshot(api: Api): SnapshotState {
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [connectionError, setConnectionError] = useState<string | null>(null);

  const poll = useCallback(
    async (alive: () => boolean) => {
      try {
        const read = await api.snapshot({ waitForChange: true });
        if (!alive()) return;
        setSnapshot((previous) => keepUnchanged(previous, read));
        setConnectionError(null);
      } catch (failure) {
        if (alive()) setConnectionError(errorText(failure));
      }
    },
    [api],
  );
  usePolling(poll);

  const refreshSnapshot = useCallback(async () => {
    const read = await api.snapshot();
    setSnapshot((previous) => keepUnchanged(previous, read));
    setConnectionError(null);
  }, [api]);

  return { snapshot, connectionError, refreshSnapshot };
}
