import { describe, expect, it } from "vitest";
import { controlsDisabled, runAction, type ActionFrame } from "./runAction";
import { UNEXPECTED_ERROR } from "./text";

/** A frame that records every state change in order. */
function recordingFrame(refresh: () => Promise<void> = async () => {}) {
  const log: string[] = [];
  const frame: ActionFrame = {
    setBusy: (busy) => log.push(`busy ${busy}`),
    setActionError: (text) => log.push(`error ${text}`),
    refreshSnapshot: async () => {
      log.push("refresh");
      await refresh();
    },
  };
  return { frame, log };
}

describe("runAction", () => {
  it("marks busy, clears the error, works, re-reads, and clears busy", async () => {
    const { frame, log } = recordingFrame();
    const ok = await runAction(frame, async () => {
      log.push("work");
    });
    expect(ok).toBe(true);
    expect(log).toEqual(["busy true", "error null", "work", "refresh", "busy false"]);
  });

  it.each<[string, unknown, string]>([
    ["a command's error text, exactly", "  Folder path must be absolute.\n", "  Folder path must be absolute.\n"],
    ["an error's message", new Error("Choose one folder at a time."), "Choose one folder at a time."],
    ["anything else as the fixed notice", 42, UNEXPECTED_ERROR],
  ])("a failed work shows %s, skips the re-read and clears busy", async (_name, failure, shown) => {
    const { frame, log } = recordingFrame();
    const ok = await runAction(frame, async () => {
      throw failure;
    });
    expect(ok).toBe(false);
    expect(log).toEqual(["busy true", "error null", `error ${shown}`, "busy false"]);
  });

  it("a failed re-read after a successful work becomes the action error", async () => {
    const { frame, log } = recordingFrame(async () => {
      throw "Quorrel worker is unavailable.";
    });
    expect(await runAction(frame, async () => {})).toBe(false);
    expect(log).toEqual(["busy true", "error null", "refresh", "error Quorrel worker is unavailable.", "busy false"]);
  });
});

describe("controlsDisabled", () => {
  it.each<[boolean, string | null, boolean]>([
    [false, null, false],
    [true, null, true],
    [false, "Disconnected", true],
    [false, "", true],
  ])("busy %s with connection error %j gives %s", (busy, connectionError, expected) => {
    expect(controlsDisabled(busy, connectionError)).toBe(expected);
  });
});
