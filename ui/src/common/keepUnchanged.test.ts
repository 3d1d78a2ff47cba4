import { describe, expect, it } from "vitest";
import { keepUnchanged } from "./keepUnchanged";

describe("keepUnchanged", () => {
  const previous = {
    generation: 4,
    status: { state: "watching", issues: ["a"] },
    activity: [{ id: 1, destinations: ["/x"] }, { id: 2, destinations: [] }],
  };
  const copy = () => JSON.parse(JSON.stringify(previous)) as typeof previous;

  it("gives back the previous object when the content is the same", () => {
    expect(keepUnchanged(previous, copy())).toBe(previous);
    expect(keepUnchanged(null, copy())).toEqual(previous);
  });

  it("keeps the unchanged parts beside a changed one", () => {
    const next = copy();
    next.status.state = "working";
    const kept = keepUnchanged(previous, next);
    expect(kept).not.toBe(previous);
    expect(kept).toEqual(next);
    expect(kept.activity).toBe(previous.activity);
    expect(kept.status.issues).toBe(previous.status.issues);

    const grown = copy();
    grown.activity.unshift({ id: 3, destinations: [] });
    const keptGrown = keepUnchanged(previous, grown);
    expect(keptGrown).toEqual(grown);
    expect(keptGrown.activity).not.toBe(previous.activity);
    expect(keptGrown.status).toBe(previous.status);
  });

  it.each([
    ["a shorter list", (s: ReturnType<typeof copy>) => s.activity.pop()],
    ["a value of another type", (s: Record<string, unknown>) => (s.generation = "4")],
    ["a missing key", (s: Record<string, unknown>) => delete s.status],
    ["an added key", (s: Record<string, unknown>) => (s.extra = null)],
    ["the keys in another order", (s: Record<string, unknown>) => {
      const generation = s.generation;
      delete s.generation;
      s.generation = generation;
    }],
  ])("sees %s as a change", (_name, change) => {
    const next = copy();
    change(next as never);
    const kept = keepUnchanged(previous, next);
    expect(kept).not.toBe(previous);
    expect(JSON.stringify(kept)).toBe(JSON.stringify(next));
  });
});
