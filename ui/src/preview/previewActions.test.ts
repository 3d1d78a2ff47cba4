import { describe, expect, it, vi } from "vitest";
import { createApi } from "../api/api";
import type { Preview } from "../api/types";
import { FakeTransport } from "../test/fakeTransport";
import { pdfRule } from "../test/fixtures";
import { closePreviewWork, runOpenPreviewWork, startPreviewWork } from "./previewActions";

const shown: Preview = { token: "tok-9", ruleName: "File PDFs", entries: [], truncated: false, omittedEntries: 0 };

function effects() {
  return { setOpenPreview: vi.fn(), setRuleEditSession: vi.fn(), setView: vi.fn(), setToast: vi.fn() };
}

describe("preview handlers", () => {
  it("previews the rule exactly as given and opens the answer", async () => {
    const fake = new FakeTransport().on("preview_rule", () => shown);
    const setOpenPreview = vi.fn();
    const unsaved = pdfRule({ name: "Draft", enabled: true });
    await startPreviewWork(createApi(fake.transport), unsaved, setOpenPreview)();
    expect(fake.sent).toEqual([{ command: "preview_rule", args: { rule: unsaved } }]);
    expect(JSON.stringify(fake.sent[0].args.rule)).toBe(JSON.stringify(unsaved));
    expect(setOpenPreview).toHaveBeenCalledWith(shown);
  });

  it("opens nothing when the backend refuses the preview", async () => {
    const fake = new FakeTransport().on("preview_rule", () => {
      throw "Close older previews before opening another.";
    });
    const setOpenPreview = vi.fn();
    await expect(startPreviewWork(createApi(fake.transport), pdfRule(), setOpenPreview)()).rejects.toBe(
      "Close older previews before opening another.",
    );
    expect(setOpenPreview).not.toHaveBeenCalled();
  });

  it("discards the token before closing, and stays open when that fails", async () => {
    const fake = new FakeTransport();
    const setOpenPreview = vi.fn();
    await closePreviewWork(createApi(fake.transport), shown, setOpenPreview)();
    expect(fake.sent).toEqual([{ command: "discard_preview", args: { token: "tok-9" } }]);
    expect(setOpenPreview).toHaveBeenCalledWith(null);

    fake.on("discard_preview", () => {
      throw "Quorrel is shutting down.";
    });
    setOpenPreview.mockClear();
    await expect(closePreviewWork(createApi(fake.transport), shown, setOpenPreview)()).rejects.toBe(
      "Quorrel is shutting down.",
    );
    expect(setOpenPreview).not.toHaveBeenCalled();
  });

  it.each([
    [{ succeeded: 3, skipped: 0, failed: 1 }, "3 completed, 0 skipped, 1 failed. Review activity for details.", "warning"],
    [{ succeeded: 2, skipped: 5, failed: 0 }, "2 completed, 5 skipped, 0 failed. Review activity for details.", "success"],
  ])("runs the token, closes both dialogs and reports %j", async (summary, message, severity) => {
    const fake = new FakeTransport().on("run_preview", () => summary);
    const changes = effects();
    await runOpenPreviewWork(createApi(fake.transport), shown, changes)();
    expect(fake.sent).toEqual([{ command: "run_preview", args: { token: "tok-9" } }]);
    expect(changes.setOpenPreview).toHaveBeenCalledWith(null);
    expect(changes.setRuleEditSession).toHaveBeenCalledWith(null);
    expect(changes.setView).toHaveBeenCalledWith("activity");
    expect(changes.setToast).toHaveBeenCalledWith({ message, severity });
  });

  it("keeps everything open when the run is refused", async () => {
    const fake = new FakeTransport().on("run_preview", () => {
      throw "Preview expired or was already used. Preview again.";
    });
    const changes = effects();
    await expect(runOpenPreviewWork(createApi(fake.transport), shown, changes)()).rejects.toBe(
      "Preview expired or was already used. Preview again.",
    );
    expect(Object.values(changes).every((change) => change.mock.calls.length === 0)).toBe(true);
  });
});
