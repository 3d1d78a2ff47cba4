import { describe, expect, it } from "vitest";
import { defaultAction, defaultCondition, newRule } from "./ruleDefaults";

describe("rule defaults", () => {
  it("gives each property its starting condition, members in record order", () => {
    expect(JSON.stringify(defaultCondition("name"))).toBe(
      '{"field":"name","operator":"contains","value":"","caseSensitive":false}',
    );
    expect(JSON.stringify(defaultCondition("extension"))).toBe('{"field":"extension","value":"pdf"}');
    expect(JSON.stringify(defaultCondition("size"))).toBe('{"field":"size","operator":"greaterThan","value":10485760}');
    expect(JSON.stringify(defaultCondition("modifiedAge"))).toBe(
      '{"field":"modifiedAge","operator":"greaterThan","value":30}',
    );
    expect(() => defaultCondition("colour")).toThrow("Unknown condition: colour");
  });

  it("gives each kind its starting action", () => {
    expect(defaultAction("move")).toEqual({ kind: "move", destination: "" });
    expect(defaultAction("copy")).toEqual({ kind: "copy", destination: "" });
    expect(defaultAction("rename")).toEqual({ kind: "rename", template: "{name:snake}{ext}" });
    expect(JSON.stringify(defaultAction("trash"))).toBe('{"kind":"trash"}');
    expect(() => defaultAction("shred")).toThrow("Unknown action: shred");
  });

  it("starts a new rule disabled in the given folder with a fresh id", () => {
    const rule = newRule("folder-1");
    expect(Object.keys(rule)).toEqual([
      "id",
      "folderId",
      "name",
      "enabled",
      "matchMode",
      "conditions",
      "actions",
      "collision",
    ]);
    expect(rule).toMatchObject({
      folderId: "folder-1",
      name: "",
      enabled: false,
      matchMode: "all",
      conditions: [{ field: "extension", value: "pdf" }],
      actions: [{ kind: "move", destination: "" }],
      collision: "skip",
    });
    expect(rule.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newRule("folder-1").id).not.toBe(rule.id);
  });
});
