import { useEffect } from "react";

export const POLL_INTERVAL_MS = 2500;

/**
 * Calls `read` at once and then every 2500 ms, skipping a tick while the previous read has not answered.
 * While the page is hidden (its window hidden or minimised) nothing is read and no timer runs; when it
 * is shown again, `read` is called at once and the 2500 ms cadence starts from there.
 * `read` gets a function telling whether the poller is still mounted, so a late answer can be ignored.
 */
export function usePolling(read: (alive: () => boolean) => Promise<void>): void {
  useEffect(() => {
    let mounted = true;
    let inFlight = false;
    let timer: ReturnType<typeof setInterval> | null = null;
    const alive = () => mounted;
    const tick = async () => {
      if (inFlight) return;
      inFlight = true;
      try {
        await read(alive);
      } finally {
        inFlight = false;
      }
    };
    const stop = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const follow = () => {
      if (document.visibilityState === "hidden") {
        stop();
      } else if (timer === null) {
        void tick();
        timer = setInterval(() => void tick(), POLL_INTERVAL_MS);
      }
    };
    follow();
    document.addEventListener("visibilitychange", follow);
    return () => {
      mounted = false;
      document.removeEventListener("visibilitychange", follow);
      stop();
    };
  }, [read]);
}
