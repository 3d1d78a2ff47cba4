import { useEffect, useState } from "react";

export type LaterParts = typeof import("./laterParts");

let loaded: LaterParts | null = null;
let loading: Promise<LaterParts> | null = null;

/** Fetches the views and dialogs that the first view does not need; once, however often it is called. */
export function loadLaterParts(): Promise<LaterParts> {
  loading ??= import("./laterParts").then(
    (parts) => (loaded = parts),
    (failure: unknown) => {
      // Asked again by the next caller: the script is in the executable, so a failure is passing.
      loading = null;
      throw failure;
    },
  );
  return loading;
}

/**
 * The later views and dialogs, or null until they have arrived. Fetching starts once `wanted` is true
 * (the first snapshot is on screen), so it never competes with drawing the first view.
 */
export function useLaterParts(wanted: boolean): LaterParts | null {
  const [parts, setParts] = useState(loaded);
  useEffect(() => {
    if (parts !== null || !wanted) return;
    let live = true;
    loadLaterParts().then(
      (arrived) => {
        if (live) setParts(arrived);
      },
      (failure: unknown) => console.error("Quorrel could not load its views:", failure),
    );
    return () => {
      live = false;
    };
  }, [parts, wanted]);
  return parts;
}
