import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { App } from "../App";
import type { Snapshot } from "../api/types";
import { FakeTransport } from "./fakeTransport";
import { snapshot as makeSnapshot } from "./fixtures";

/** Freezes a record through and through, so that any edit in place throws. */
export function deepFreeze<T>(value: T): T {
  if (value !== null && typeof value === "object" && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const member of Object.values(value)) deepFreeze(member);
  }
  return value;
}

/**
 * Renders the page against a fake bridge whose snapshot is `current` (change it to change what the
 * next read returns) and waits for the layout. Every snapshot handed to the page is frozen: the page
 * must never edit it in place.
 */
export async function renderApp(initial: Snapshot = makeSnapshot()) {
  const fake = new FakeTransport();
  const state = { current: initial };
  fake.on("get_snapshot", () => deepFreeze(structuredClone(state.current)));
  const user = userEvent.setup({ delay: null });
  const view = render(<App transport={fake.transport} />);
  await screen.findByRole("navigation", { name: "Quorrel" });
  return { fake, state, user, ...view };
}

/** The arguments of the only change command sent, asserting it was exactly one. */
export function onlyChange(fake: FakeTransport) {
  const changes = fake.changes();
  if (changes.length !== 1) throw new Error(`expected one change, got ${JSON.stringify(changes)}`);
  return changes[0];
}
