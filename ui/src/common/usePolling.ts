import { useEffect } from "react";

export const POLL_INTERVAL_MS = 2500;

/**
 * Calls `read` at once and then every 2500 ms, skipping a tick while the previous read has not answered.
 * `read` gets a function telling whether the poller is still mounted, so a late answer can be ignored.
 */
export function usePolling(read: (alive: () => boolean) => Promise<void>): void {
  useEffect(() => {
    let mounted = true;
    let inFlight = false;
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
    void tick();
    const timer = setInterval(() => void tick(), POLL_INTERVAL_MS);
    return () => {
      mounted = false;
      clearInterval(timer);
    };
  }, [read]);
}
