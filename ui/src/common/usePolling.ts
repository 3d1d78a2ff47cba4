import { useEffect } from "react";

export const POLL_INTERVAL_MS = 2500;

/**
 * Calls `read` at once and then every 2500 ms, skipping a tick while the previous read has not answered.
 * While the page is hidden (its window hidden or minimised) nothing is read and no timer runs; when it
 * is shown again, `read` is called at once, even if a read sent before it hid is still out, and the
 * 2500 ms cadence starts from there.
 * `read` gets a function telling whether the poller is still mounted, so a late answer can be ignored.
 */
export function usePolling(read: (alive: () => boolean) => Promise<void>): void {
  useEffect(() => {
    let mounted = true;
    // Raised each time the page hides. Only a read of the current showing holds up the next tick: a
    // read sent just before the page hid may be answered late, and showing the page again must not
    // wait for it (the old list would stay on screen until the next tick).
    let showing = 0;
    let inFlight: number | null = null;
    let timer: ReturnType<typeof setInterval> | null = null;
    const alive = () => mounted;
    const tick = async () => {
      if (inFlight === showing) return;
      const mine = showing;
      inFlight = mine;
      try {
        await read(alive);
      } finally {
        if (inFlight === mine) inFlight = null;
      }
    };
    const stop = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
      showing += 1;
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
