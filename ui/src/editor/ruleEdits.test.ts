import { describe, expect, it } from "vitest";
import type { Config, Rule, Snapshot } from "../api/types";
import {
  ageFieldText,
  configWithSavedRule,
  parseAgeField,
  parseSizeField,
  ruleEditSessionFor,
  sizeFieldText,
  swapAt,
} from "./ruleEdits";

const rule = (id: string, enabled = true): Rule => ({
  id,
  folderId: "f1",
  name: `Rule ${id}`,
  enabled,
  matchMode: "any",
  conditions: [{ field: "extension", value: "pdf" }],
  actions: [{ kind: "trash" }],
  collision: "keepBoth",
});

const config: Config = {
  schemaVersion: 1,
  folders: [
    { id: "f1", name: "Downloads", path: "/home/ada/Downloads", recursive: false },
    { id: "f2", name: "Desktop", path: "/home/ada/Desktop", recursive: true },
  ],
  rules: [rule("a"), rule("b"), rule("c")],
  paused: false,
  theme: "system",
};

describe("number fields", () => {
  it.each([
    ["1.5", 1572864],
    ["10", 10485760],
    ["0", 0],
    ["0.0000001", 0],
    ["", Number.NaN],
    ["  ", Number.NaN],
  ])("size %j stores %d bytes", (text, bytes) => {
    expect(parseSizeField(text)).toBe(bytes);
  });

  it.each([
    ["30", 30],
    ["0.25", 0.25],
    ["", Number.NaN],
  ])("age %j stores %d days", (text, days) => {
    expect(parseAgeField(text)).toBe(days);
  });

  it("shows bytes in MiB and days as stored, empty while not a number", () => {
    expect(sizeFieldText(1572864)).toBe("1.5");
    expect(sizeFieldText(1000000)).toBe("0.95367431640625");
    expect(sizeFieldText(Number.NaN)).toBe("");
    expect(ageFieldText(0.5)).toBe("0.5");
    expect(ageFieldText(Number.NaN)).toBe("");
  });
});

describe("swapAt", () => {
  it("exchanges neighbours and leaves the list alone past its ends", () => {
    expect(swapAt([1, 2, 3], 0, 1)).toEqual([2, 1, 3]);
    expect(swapAt([1, 2, 3], 2, -1)).toEqual([1, 3, 2]);
    expect(swapAt([1, 2, 3], 2, 1)).toEqual([1, 2, 3]);
  });
});

describe("configWithSavedRule", () => {
  it("replaces an edited rule in place, disabled, and leaves the input alone", () => {
    const edited = { ...rule("b"), name: "Renamed" };
    const saved = configWithSavedRule(config, edited);
    expect(saved.rules.map((r) => r.id)).toEqual(["a", "b", "c"]);
    expect(saved.rules[1]).toEqual({ ...edited, enabled: false });
    expect(Object.keys(saved.rules[1])).toEqual(Object.keys(edited));
    expect(Object.keys(saved)).toEqual(["schemaVersion", "folders", "rules", "paused", "theme"]);
    expect(config.rules[1].name).toBe("Rule b");
  });

  it("appends a new rule at the end", () => {
    const saved = configWithSavedRule(config, rule("d", false));
    expect(saved.rules.map((r) => r.id)).toEqual(["a", "b", "c", "d"]);
  });
});

describe("ruleEditSessionFor", () => {
  const snapshot = { config, generation: 7 } as Snapshot;

  it("opens nothing without a snapshot or without folders", () => {
    expect(ruleEditSessionFor(null, null, null)).toBeNull();
    expect(
      ruleEditSessionFor({ ...snapshot, config: { ...config, folders: [] } } as Snapshot, null, null),
    ).toBeNull();
  });

  it("starts a new rule in the selected folder, else the first", () => {
    expect(ruleEditSessionFor(snapshot, null, "f2")?.rule.folderId).toBe("f2");
    expect(ruleEditSessionFor(snapshot, null, null)?.rule.folderId).toBe("f1");
    expect(ruleEditSessionFor(snapshot, null, "gone")?.rule.folderId).toBe("f1");
  });

  it("holds deep copies and the generation of the moment", () => {
    const session = ruleEditSessionFor(snapshot, config.rules[0], null);
    expect(session?.generation).toBe(7);
    expect(session?.rule).toEqual(config.rules[0]);
    expect(session?.rule).not.toBe(config.rules[0]);
    expect(session?.config.rules[0].conditions).not.toBe(config.rules[0].conditions);
  });
});
