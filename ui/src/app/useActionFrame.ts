import { useCallback, useEffect, useRef, useState } from "react";
import { runAction as runActionFrame } from "../common/runAction";

export interface ActionFrame {
  /** True while a user action runs. */
  busy: boolean;
  /** The text of the last failed action, or null. */
  actionError: string | null;
  /** The same, only while the user is still where that action started; else null. */
  actionErrorHere: string | null;
  /** Sets (or with null clears) the action error, as made where the user is now. */
  setActionError(text: string | null): void;
  /** Runs one user action in the frame of `runAction`; its failure belongs to where it started. */
  runAction(work: () => Promise<void>): Promise<boolean>;
}

/**
 * The frame of every user action: the busy flag and the failure of the last action, with the place
 * (view and folder) where that action started. The content area shows the failure only there, so it
 * never follows the user into another view, and leaving that place leaves it behind.
 */
export function useActionFrame(place: string, refreshSnapshot: () => Promise<void>): ActionFrame {
  const [failedAction, setFailedAction] = useState<{ text: string; place: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const placeNow = useRef(place);
  placeNow.current = place;

  const setActionError = useCallback((text: string | null) => {
    setFailedAction(text === null ? null : { text, place: placeNow.current });
  }, []);
  const runAction = useCallback(
    (work: () => Promise<void>) => {
      const startedAt = placeNow.current;
      const setError = (text: string | null) => setFailedAction(text === null ? null : { text, place: startedAt });
      return runActionFrame({ setBusy, setActionError: setError, refreshSnapshot }, work);
    },
    [refreshSnapshot],
  );
  useEffect(() => {
    setFailedAction((failed) => (failed !== null && failed.place !== place ? null : failed));
  }, [place]);

  return {
    busy,
    actionError: failedAction?.text ?? null,
    actionErrorHere: failedAction !== null && failedAction.place === place ? failedAction.text : null,
    setActionError,
    runAction,
  };
}
