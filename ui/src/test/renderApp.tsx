import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { App } from "../App";
import type { Snapshot } from "../api/types";
import { FakeTransport } from "./fakeTransport";
import { snapshot as makeSnapshot } from "./fixtures";

/**
 * Renders the page against a fake bridge whose snapshot is `current` (change it to change what the
 * next read returns) and waits for the layout.
 */
export async function renderApp(initial: Snapshot = makeSnapshot()) {
  const fake = new FakeTransport();
  const state = { current: initial };
  fake.on("get_snapshot", () => structuredClone(state.current));
  const user = userEvent.setup();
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
