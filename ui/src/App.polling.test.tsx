import { act, render, screen, within } from "@testing-library/react";
import { Profiler } from "react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import type { Snapshot } from "./api/types";
import { deferred, FakeTransport } from "./test/fakeTransport";
import { snapshot } from "./test/fixtures";
import { installMatchMedia, setSystemDark } from "./test/matchMedia";

// Polling and the connection state, on a fake clock: every read is answered only when the test says.

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** A bridge whose snapshot reads wait in a queue until the test answers them. */
function queuedBridge() {
  const fake = new FakeTransport();
  const pending: ReturnType<typeof deferred<Snapshot>>[] = [];
  fake.on("get_snapshot", () => {
    const read = deferred<Snapshot>();
    pending.push(read);
    return read.promise;
  });
  const answer = async (outcome: Snapshot | Error | string) => {
    const read = pending.shift();
    if (!read) throw new Error("no read is waiting");
    if (outcome instanceof Error || typeof outcome === "string") read.reject(outcome);
    else read.resolve(outcome);
    await advance(0);
  };
  return { fake, answer, reads: () => fake.calls("get_snapshot").length };
}

function bodyBackground() {
  return getComputedStyle(document.body).backgroundColor;
}

// Testing Library drains its async work with a zero timeout, and advances fake timers only when it
// finds a `jest` global; this lends it Vitest's clock.
beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("jest", { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) });
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("polling", () => {
  it("reads at once, then every 2500 ms, skipping the ticks while a read is out", async () => {
    const bridge = queuedBridge();
    render(<App transport={bridge.fake.transport} />);
    expect(bridge.reads()).toBe(1);
    expect(screen.getByRole("progressbar", { name: "Loading Quorrel" })).toBeInTheDocument();

    // A slow first read: three ticks pass and nothing is queued behind it.
    await advance(7500);
    expect(bridge.reads()).toBe(1);
    await bridge.answer(snapshot());
    expect(screen.getByRole("navigation", { name: "Quorrel" })).toBeInTheDocument();

    await advance(2499);
    expect(bridge.reads()).toBe(1);
    await advance(1);
    expect(bridge.reads()).toBe(2);
    await bridge.answer(snapshot());
    await advance(2500);
    expect(bridge.reads()).toBe(3);
  });

  it("shows a newer snapshot when it arrives", async () => {
    const bridge = queuedBridge();
    render(<App transport={bridge.fake.transport} />);
    await bridge.answer(snapshot());
    expect(screen.getByRole("article", { name: "File PDFs" })).toBeInTheDocument();
    await advance(2500);
    await bridge.answer(snapshot({ config: { ...snapshot().config, rules: [] } }));
    expect(screen.queryByRole("article", { name: "File PDFs" })).not.toBeInTheDocument();
    expect(screen.getByText("A little rule goes a long way")).toBeInTheDocument();
  });

  it("reads nothing while the page is hidden, and reads at once when it is shown again", async () => {
    let state: DocumentVisibilityState = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => state);
    const show = async (next: DocumentVisibilityState) => {
      state = next;
      await act(async () => void document.dispatchEvent(new Event("visibilitychange")));
    };
    const bridge = queuedBridge();
    render(<App transport={bridge.fake.transport} />);
    await bridge.answer(snapshot());

    await advance(1000);
    await show("hidden");
    await advance(30000);
    expect(bridge.reads()).toBe(1);

    await show("visible");
    expect(bridge.reads()).toBe(2);
    await bridge.answer(snapshot());
    // A second "visible" while shown changes nothing; the cadence counts from the showing.
    await show("visible");
    await advance(2499);
    expect(bridge.reads()).toBe(2);
    await advance(1);
    expect(bridge.reads()).toBe(3);
  });

  it("reads at once when shown again although a read sent before it hid is still out", async () => {
    let state: DocumentVisibilityState = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => state);
    const show = async (next: DocumentVisibilityState) => {
      state = next;
      await act(async () => void document.dispatchEvent(new Event("visibilitychange")));
    };
    const bridge = queuedBridge();
    render(<App transport={bridge.fake.transport} />);
    await bridge.answer(snapshot());
    await advance(2500);
    expect(bridge.reads()).toBe(2);
    await show("hidden");
    await advance(30000);
    await show("visible");
    expect(bridge.reads()).toBe(3);
    await bridge.answer(snapshot());
    await bridge.answer(snapshot());
    // From here the cadence is the usual one, a read at a time.
    await advance(2500);
    expect(bridge.reads()).toBe(4);
    await advance(2500);
    expect(bridge.reads()).toBe(4);
  });

  it("renders nothing for a snapshot that is the same as the one on screen", async () => {
    const bridge = queuedBridge();
    const commits = vi.fn();
    render(
      <Profiler id="app" onRender={commits}>
        <App transport={bridge.fake.transport} />
      </Profiler>,
    );
    await bridge.answer(snapshot());
    const drawn = commits.mock.calls.length;
    for (let poll = 0; poll < 3; ++poll) {
      await advance(2500);
      await bridge.answer(snapshot());
    }
    expect(bridge.reads()).toBe(4);
    expect(commits.mock.calls.length).toBe(drawn);

    await advance(2500);
    await bridge.answer(snapshot({ processedCount: snapshot().processedCount + 1 }));
    expect(commits.mock.calls.length).toBeGreaterThan(drawn);
  });

  it("stops when the page goes away and ignores a late answer", async () => {
    const bridge = queuedBridge();
    const { unmount } = render(<App transport={bridge.fake.transport} />);
    unmount();
    await bridge.answer(snapshot());
    await advance(10000);
    expect(bridge.reads()).toBe(1);
  });
});

describe("a lost connection", () => {
  it("shows Disconnected, disables every changing control, keeps navigation, and recovers", async () => {
    const bridge = queuedBridge();
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    render(<App transport={bridge.fake.transport} />);
    await bridge.answer(snapshot());
    expect(screen.getByText("Watching")).toBeInTheDocument();

    await advance(2500);
    await bridge.answer("Quorrel worker is unavailable.");
    expect(screen.getByText("Disconnected")).toBeInTheDocument();
    expect(
      screen.getByText("Quorrel worker is unavailable. Changes are disabled until the engine reconnects."),
    ).toBeInTheDocument();
    // The last snapshot stays on screen.
    const card = screen.getByRole("article", { name: "File PDFs" });
    const changing = [
      screen.getByRole("button", { name: "Pause watching" }),
      screen.getByRole("button", { name: "Add watched folder" }),
      screen.getByRole("button", { name: "Import" }),
      screen.getByRole("button", { name: "Export" }),
      screen.getByRole("button", { name: "New rule" }),
      screen.getByRole("switch", { name: "Disable File PDFs" }),
      within(card).getByRole("button", { name: "Preview File PDFs" }),
      within(card).getByRole("button", { name: "Edit File PDFs" }),
      within(card).getByRole("button", { name: "Duplicate File PDFs" }),
      within(card).getByRole("button", { name: "Remove File PDFs" }),
    ];
    for (const control of changing) expect(control).toBeDisabled();

    // Navigation still works while disconnected.
    await user.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.getByRole("heading", { name: "Quietly working for you" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Downloads" }));
    expect(screen.getByRole("heading", { name: "Downloads" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Edit watched folder" })).toBeDisabled();

    await advance(2500);
    await bridge.answer(snapshot());
    expect(screen.queryByText("Disconnected")).not.toBeInTheDocument();
    expect(screen.queryByText(/Changes are disabled/)).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Edit watched folder" })).toBeEnabled();
    expect(screen.getByRole("button", { name: "Pause watching" })).toBeEnabled();
  });

  it("keeps the loading screen when the engine is unreachable from the start, and Retry connection", async () => {
    const bridge = queuedBridge();
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    render(<App transport={bridge.fake.transport} />);
    await bridge.answer("No engine here.");
    expect(screen.getByText("No engine here.")).toBeInTheDocument();
    expect(
      screen.getByText(
        "The native engine is unavailable. Open the desktop app; the browser page alone cannot watch folders.",
      ),
    ).toBeInTheDocument();

    // A retry that fails leaves the loading screen as it was; its failure waits for the layout.
    await user.click(screen.getByRole("button", { name: "Retry connection" }));
    await bridge.answer("Still no engine.");
    expect(screen.getByText("No engine here.")).toBeInTheDocument();
    expect(screen.queryByRole("navigation")).not.toBeInTheDocument();

    await advance(2500);
    await bridge.answer(snapshot());
    expect(screen.getByRole("navigation", { name: "Quorrel" })).toBeInTheDocument();
    expect(screen.getByText("Still no engine.")).toBeInTheDocument();
  });
});

describe("theme", () => {
  it("is light before the first snapshot and then follows the saved theme", async () => {
    const bridge = queuedBridge();
    render(<App transport={bridge.fake.transport} />);
    expect(bodyBackground()).toBe("rgb(247, 247, 251)");
    await bridge.answer(snapshot({ config: { ...snapshot().config, theme: "dark" } }));
    expect(bodyBackground()).toBe("rgb(16, 19, 30)");
  });

  it("follows the system's colour scheme live while the theme is system", async () => {
    installMatchMedia(true);
    const bridge = queuedBridge();
    render(<App transport={bridge.fake.transport} />);
    expect(bodyBackground()).toBe("rgb(247, 247, 251)");
    await bridge.answer(snapshot({ config: { ...snapshot().config, theme: "system" } }));
    expect(bodyBackground()).toBe("rgb(16, 19, 30)");
    act(() => setSystemDark(false));
    expect(bodyBackground()).toBe("rgb(247, 247, 251)");
    act(() => setSystemDark(true));
    expect(bodyBackground()).toBe("rgb(16, 19, 30)");
  });
});
