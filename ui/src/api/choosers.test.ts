import { describe, expect, it } from "vitest";
import { FakeTransport } from "../test/fakeTransport";
import { createChoosers, exportFileName } from "./choosers";

describe("exportFileName", () => {
  it.each<[string, string]>([
    ["2026-01-31T09:05:07.042Z", "quorrel-rules-2026-01-31T09-05-07-042Z.json"],
    ["2026-12-16T23:59:59.999Z", "quorrel-rules-2026-12-16T23-59-59-999Z.json"],
    ["2027-03-01T00:00:00.000Z", "quorrel-rules-2027-03-01T00-00-00-000Z.json"],
  ])("%s gives %s", (time, expected) => {
    expect(exportFileName(new Date(time))).toBe(expected);
  });
});

describe("native choosers", () => {
  it("opens a folder dialog at the start path and hands back the chosen folder", async () => {
    const fake = new FakeTransport().on("dialog_open", () => "/home/ada/Inbox");
    const chosen = await createChoosers(fake.transport).chooseFolder("/home/ada");
    expect(chosen).toBe("/home/ada/Inbox");
    expect(fake.sent).toEqual([
      {
        command: "dialog_open",
        args: { title: "Choose a folder", directory: true, multiple: false, filters: [], defaultPath: "/home/ada" },
      },
    ]);
  });

  it("opens the rules file dialog with the rules filter", async () => {
    const fake = new FakeTransport().on("dialog_open", () => ["/tmp/rules.json"]);
    expect(await createChoosers(fake.transport).chooseRulesFile()).toBe("/tmp/rules.json");
    expect(fake.sent[0].args).toEqual({
      title: "Import Quorrel rules",
      directory: false,
      multiple: false,
      filters: [{ name: "Quorrel rules", extensions: ["json"] }],
      defaultPath: null,
    });
  });

  it("proposes the export file name in the save dialog", async () => {
    const fake = new FakeTransport().on("dialog_save", () => "/home/ada/rules.json");
    const path = await createChoosers(fake.transport).chooseExportPath(new Date("2026-01-31T09:05:07.042Z"));
    expect(path).toBe("/home/ada/rules.json");
    expect(fake.sent[0]).toEqual({
      command: "dialog_save",
      args: {
        title: "Export Quorrel rules",
        filters: [{ name: "Quorrel rules", extensions: ["json"] }],
        defaultPath: "quorrel-rules-2026-01-31T09-05-07-042Z.json",
      },
    });
  });

  it("gives null for a cancelled dialog", async () => {
    const fake = new FakeTransport().on("dialog_open", () => null).on("dialog_save", () => null);
    const choosers = createChoosers(fake.transport);
    expect(await choosers.chooseFolder()).toBeNull();
    expect(await choosers.chooseRulesFile()).toBeNull();
    expect(await choosers.chooseExportPath()).toBeNull();
    expect(fake.sent[0].args.defaultPath).toBeNull();
  });

  it("refuses several chosen paths with the chooser's own message", async () => {
    const fake = new FakeTransport().on("dialog_open", () => ["/a", "/b"]);
    const choosers = createChoosers(fake.transport);
    await expect(choosers.chooseFolder()).rejects.toThrow(/^Choose one folder at a time\.$/);
    await expect(choosers.chooseRulesFile()).rejects.toThrow(/^Choose one rule export at a time\.$/);
  });
});
