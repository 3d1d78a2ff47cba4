import { describe, expect, it } from "vitest";
import type { Action, Condition, Rule } from "../api/types";
import { defaultAction, defaultCondition } from "./ruleDefaults";
import { validateRule } from "./validateRule";

const move: Action = { kind: "move", destination: "/home/ada/Documents" };
const valid: Rule = {
  id: "6f1c2a4e-8d2b-4c1e-9a3f-2b7d9e0c1a55",
  folderId: "f1",
  name: "PDFs",
  enabled: false,
  matchMode: "all",
  conditions: [{ field: "extension", value: "pdf" }],
  actions: [move],
  collision: "skip",
};

const conditions = (n: number): Condition[] => Array.from({ length: n }, () => defaultCondition("extension"));
const actions = (n: number): Action[] => Array.from({ length: n }, () => move);

describe("validateRule", () => {
  it.each<[string, Partial<Rule>, string | undefined]>([
    ["a complete rule", {}, undefined],
    ["a blank name", { name: " \t " }, "Give this rule a name."],
    ["the name before the folder", { name: "", folderId: "" }, "Give this rule a name."],
    ["no folder", { folderId: "" }, "Choose a watched folder."],
    ["no condition", { conditions: [] }, "Add between 1 and 20 conditions."],
    ["20 conditions", { conditions: conditions(20) }, undefined],
    ["21 conditions", { conditions: conditions(21) }, "Add between 1 and 20 conditions."],
    ["an empty name condition", { conditions: [defaultCondition("name")] }, "Fill in every condition."],
    ["a blank extension list", { conditions: [{ field: "extension", value: "  " }] }, "Fill in every condition."],
    [
      "a negative size",
      { conditions: [{ field: "size", operator: "lessThan", value: -1 }] },
      "Size and age must be valid, non-negative numbers.",
    ],
    [
      "a cleared age",
      { conditions: [{ field: "modifiedAge", operator: "greaterThan", value: Number.NaN }] },
      "Size and age must be valid, non-negative numbers.",
    ],
    [
      "an infinite age",
      { conditions: [{ field: "modifiedAge", operator: "greaterThan", value: Number.POSITIVE_INFINITY }] },
      "Size and age must be valid, non-negative numbers.",
    ],
    ["a zero size and age", { conditions: [defaultCondition("size"), { field: "modifiedAge", operator: "lessThan", value: 0 }] }, undefined],
    [
      "the first failing condition decides",
      { conditions: [{ field: "size", operator: "lessThan", value: -1 }, defaultCondition("name")] },
      "Size and age must be valid, non-negative numbers.",
    ],
    ["conditions before actions", { conditions: [defaultCondition("name")], actions: [] }, "Fill in every condition."],
    ["no action", { actions: [] }, "Add between 1 and 8 actions."],
    ["8 actions", { actions: actions(8) }, undefined],
    ["9 actions", { actions: actions(9) }, "Add between 1 and 8 actions."],
    ["a move without destination", { actions: [defaultAction("move")] }, "Choose a destination for every move or copy action."],
    ["a copy with a blank destination", { actions: [{ kind: "copy", destination: " " }] }, "Choose a destination for every move or copy action."],
    ["a blank template", { actions: [{ kind: "rename", template: " " }] }, "Enter a rename template."],
    ["trash alone", { actions: [{ kind: "trash" }] }, undefined],
    ["trash last", { actions: [defaultAction("rename"), { kind: "trash" }] }, undefined],
    ["trash before a move", { actions: [{ kind: "trash" }, move] }, "Trash must be the final action."],
    [
      "the first failing action decides",
      { actions: [{ kind: "trash" }, defaultAction("copy")] },
      "Trash must be the final action.",
    ],
  ])("%s", (_, change, message) => {
    expect(validateRule({ ...valid, ...change })).toBe(message);
  });
});
