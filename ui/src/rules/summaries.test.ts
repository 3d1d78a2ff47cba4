import { describe, expect, it } from "vitest";
import type { Action, Condition } from "../api/types";
import { pdfRule } from "../test/fixtures";
import { actionSummary, conditionSummary, visibleRules } from "./summaries";

describe("conditionSummary", () => {
  it.each<[Condition, string]>([
    [{ field: "extension", value: "pdf, jpg" }, "Extension: pdf, jpg"],
    [{ field: "name", operator: "is", value: "report", caseSensitive: false }, 'Name is "report"'],
    [{ field: "name", operator: "contains", value: "invoice", caseSensitive: true }, 'Name contains "invoice"'],
    [{ field: "name", operator: "startsWith", value: "IMG_", caseSensitive: false }, 'Name starts with "IMG_"'],
    [{ field: "name", operator: "endsWith", value: "-final", caseSensitive: false }, 'Name ends with "-final"'],
    [{ field: "name", operator: "matches", value: "^a.*z$", caseSensitive: false }, 'Name matches regex "^a.*z$"'],
    [{ field: "size", operator: "greaterThan", value: 1000000 }, "Size > 0.95367431640625 MiB"],
    [{ field: "size", operator: "lessThan", value: 10485760 }, "Size < 10 MiB"],
    [{ field: "size", operator: "greaterThan", value: 0 }, "Size > 0 MiB"],
    [{ field: "modifiedAge", operator: "greaterThan", value: 30 }, "Modified over 30 days ago"],
    [{ field: "modifiedAge", operator: "lessThan", value: 0.5 }, "Modified within 0.5 days ago"],
  ])("%j reads %s", (condition, expected) => {
    expect(conditionSummary(condition)).toBe(expected);
  });
});

describe("actionSummary", () => {
  it.each<[Action, string]>([
    [{ kind: "move", destination: "/home/ada/Documents/PDF" }, "Move to PDF"],
    [{ kind: "copy", destination: "/home/ada/Backup/" }, "Copy to Backup"],
    [{ kind: "copy", destination: "D:\\Archive\\2026" }, "Copy to 2026"],
    [{ kind: "rename", template: "{name:snake}{ext}" }, "Rename to {name:snake}{ext}"],
    [{ kind: "trash" }, "Send to Trash / Recycle Bin"],
  ])("%j reads %s", (action, expected) => {
    expect(actionSummary(action)).toBe(expected);
  });
});

describe("visibleRules", () => {
  const pdf = pdfRule({ id: "a", name: "Papers" });
  const shots = pdfRule({
    id: "b",
    folderId: "other",
    name: "Screens",
    conditions: [{ field: "name", operator: "startsWith", value: "Screenshot", caseSensitive: false }],
    actions: [{ kind: "trash" }],
  });
  const rules = [pdf, shots];

  it.each<[string, string | null, string, string[]]>([
    ["every rule in priority order without folder or search", null, "", ["a", "b"]],
    ["only the selected folder's rules", "other", "", ["b"]],
    ["a search through condition summaries, ignoring case", null, "PDF", ["a"]],
    ["a search through action summaries", null, "trash", ["b"]],
    ["a search through names", null, "scree", ["b"]],
    ["a search and a folder together", "other", "pdf", []],
  ])("%s", (_name, folderId, search, ids) => {
    expect(visibleRules(rules, folderId, search).map((rule) => rule.id)).toEqual(ids);
  });
});
