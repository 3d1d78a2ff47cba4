import { useLayoutEffect, useRef, useState } from "react";

type Handlers = Record<string, (...args: never[]) => unknown>;

/**
 * Functions that stay the same from render to render and each call the latest of the given
 * handlers. A view memoised on its data is then drawn again only when its data changed (a poll
 * that brings only a new scan time draws the top bar, not the rules), and it never calls a handler
 * of an older render. The names must stay the same for the life of the component; handlers are
 * for events, not for rendering.
 */
export function useLatestHandlers<T extends Handlers>(handlers: T): T {
  const latest = useRef(handlers);
  useLayoutEffect(() => {
    latest.current = handlers;
  });
  const [stable] = useState(() => {
    const call = (name: string, args: unknown[]) => (latest.current[name] as (...given: unknown[]) => unknown)(...args);
    return Object.fromEntries(
      Object.keys(handlers).map((name) => [name, (...args: unknown[]) => call(name, args)]),
    ) as unknown as T;
  });
  return stable;
}
