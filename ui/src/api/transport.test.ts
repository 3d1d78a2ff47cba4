import { afterEach, describe, expect, it, vi } from "vitest";
import { createApi } from "./api";
import { BRIDGE_MISSING, bridgeTransport, forgetSnapshot } from "./transport";
import { FakeTransport } from "../test/fakeTransport";
import { config } from "../test/fixtures";

describe("bridge transport", () => {
  afterEach(() => {
    delete window.webkit;
    forgetSnapshot();
  });

  it("posts the command with its arguments and parses the JSON answer", async () => {
    const postMessage = vi.fn().mockResolvedValue('{"succeeded":3,"skipped":0,"failed":1}');
    window.webkit = { messageHandlers: { quorrel: { postMessage } } };
    await expect(bridgeTransport("run_preview", { token: "t" })).resolves.toEqual({ succeeded: 3, skipped: 0, failed: 1 });
    expect(postMessage).toHaveBeenCalledWith({ command: "run_preview", args: { token: "t" } });
  });

  it("sends the tag of the snapshot it holds and answers an unchanged one with the same object", async () => {
    // The shell's side: the text the page was last given, under a tag raised when the text changes.
    const texts = ['{"generation":1,"activity":[]}', '{"generation":1,"activity":[]}', '{"generation":2,"activity":[]}'];
    let shown = { text: "", tag: 0 };
    const postMessage = vi.fn().mockImplementation(({ known }: { known: number }) => {
      const text = texts.shift() as string;
      if (text !== shown.text) shown = { text, tag: shown.tag + 1 };
      return Promise.resolve(known === shown.tag ? { tag: shown.tag } : { tag: shown.tag, text });
    });
    window.webkit = { messageHandlers: { quorrel: { postMessage } } };
    const first = await bridgeTransport("get_snapshot", {});
    expect(first).toEqual({ generation: 1, activity: [] });
    expect(await bridgeTransport("get_snapshot", {})).toBe(first);
    const changed = await bridgeTransport("get_snapshot", {});
    expect(changed).toEqual({ generation: 2, activity: [] });
    expect(changed).not.toBe(first);
    expect(postMessage.mock.calls.map(([message]) => message)).toEqual([
      { command: "get_snapshot", args: {}, known: 0 },
      { command: "get_snapshot", args: {}, known: 1 },
      { command: "get_snapshot", args: {}, known: 1 },
    ]);
  });

  it("asks for the text again when an unchanged answer names a snapshot it no longer holds", async () => {
    const answers = [{ tag: 1, text: '{"generation":1}' }, { tag: 7 }, { tag: 8, text: '{"generation":3}' }];
    const postMessage = vi.fn().mockImplementation(() => Promise.resolve(answers.shift()));
    window.webkit = { messageHandlers: { quorrel: { postMessage } } };
    await bridgeTransport("get_snapshot", {});
    await expect(bridgeTransport("get_snapshot", {})).resolves.toEqual({ generation: 3 });
    expect(postMessage.mock.calls.map(([message]) => message.known)).toEqual([0, 1, 0]);
  });

  it("lets the shell keep only the polling's reads until the snapshot changes, never a re-read", async () => {
    const answers = [{ tag: 1, text: '{"generation":1}' }, { tag: 7 }, { tag: 8, text: '{"generation":3}' }];
    const postMessage = vi.fn().mockImplementation(() => Promise.resolve(answers.shift()));
    window.webkit = { messageHandlers: { quorrel: { postMessage } } };
    const api = createApi(bridgeTransport);
    await api.snapshot();
    // An unchanged answer naming a snapshot the page no longer holds: the text is asked for at once.
    await expect(api.snapshot({ waitForChange: true })).resolves.toEqual({ generation: 3 });
    expect(postMessage.mock.calls.map(([message]) => message)).toEqual([
      { command: "get_snapshot", args: {}, known: 0 },
      { command: "get_snapshot", args: {}, known: 1, wait: true },
      { command: "get_snapshot", args: {}, known: 0 },
    ]);
  });

  it("passes the command's error text on unchanged", async () => {
    const text = "Configuration changed elsewhere. Refresh and review before saving or running.";
    window.webkit = { messageHandlers: { quorrel: { postMessage: vi.fn().mockRejectedValue(text) } } };
    await expect(bridgeTransport("save_config", {})).rejects.toBe(text);
  });

  it("fails plainly outside the desktop window", async () => {
    await expect(bridgeTransport("get_snapshot", {})).rejects.toThrow(BRIDGE_MISSING);
  });
});

describe("api", () => {
  it("sends each of the eleven commands with its arguments object", async () => {
    const fake = new FakeTransport();
    const api = createApi(fake.transport);
    const rule = config().rules[0];
    const bundle = { format: "quorrel.rules", schemaVersion: 1, exportedAt: "x", folders: [], rules: [] };
    await api.snapshot();
    await api.save(config(), 4);
    await api.preview(rule);
    await api.discardPreview("t1");
    await api.run("t2");
    await api.export("/tmp/out.json");
    await api.readImport("/tmp/in.json");
    await api.import(bundle, true, 5);
    await api.setStartup(false);
    await api.clearActivity();
    await api.retryFailures();
    expect(fake.sent).toEqual([
      { command: "get_snapshot", args: {} },
      { command: "save_config", args: { config: config(), generation: 4 } },
      { command: "preview_rule", args: { rule } },
      { command: "discard_preview", args: { token: "t1" } },
      { command: "run_preview", args: { token: "t2" } },
      { command: "export_rules", args: { path: "/tmp/out.json" } },
      { command: "read_import", args: { path: "/tmp/in.json" } },
      { command: "import_rules", args: { bundle, replace: true, generation: 5 } },
      { command: "set_startup", args: { enabled: false } },
      { command: "clear_activity", args: {} },
      { command: "retry_failures", args: {} },
    ]);
  });
});
