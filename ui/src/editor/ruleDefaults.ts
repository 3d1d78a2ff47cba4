import type { Action, Condition, Rule, TextOperator } from "../api/types";
import { newId } from "../common/text";

/** One mebibyte in bytes: size conditions are stored in bytes and edited in MiB. */
export const MIB = 1048576;

export const MAX_CONDITIONS = 20;
export const MAX_ACTIONS = 8;

/** The condition a newly chosen property starts with; nothing of another field survives. */
export function defaultCondition(field: string): Condition {
  switch (field) {
    case "name":
      return { field: "name", operator: "contains", value: "", caseSensitive: false };
    case "extension":
      return { field: "extension", value: "pdf" };
    case "size":
      return { field: "size", operator: "greaterThan", value: 10 * MIB };
    case "modifiedAge":
      return { field: "modifiedAge", operator: "greaterThan", value: 30 };
    default:
      throw new Error(`Unknown condition: ${field}`);
  }
}

/** The action a newly chosen kind starts with. */
export function defaultAction(kind: string): Action {
  switch (kind) {
    case "move":
      return { kind: "move", destination: "" };
    case "copy":
      return { kind: "copy", destination: "" };
    case "rename":
      return { kind: "rename", template: "{name:snake}{ext}" };
    case "trash":
      return { kind: "trash" };
    default:
      throw new Error(`Unknown action: ${kind}`);
  }
}

/**
 * A new rule for the given folder, with its members in the record's declaration order
 * (the backend's strict reader takes them in any order, but the rule travels as written).
 */
export function newRule(folderId: string): Rule {
  return {
    id: newId(),
    folderId,
    name: "",
    enabled: false,
    matchMode: "all",
    conditions: [defaultCondition("extension")],
    actions: [defaultAction("move")],
    collision: "skip",
  };
}

/** The text comparisons offered in the editor, in menu order, with their menu labels. */
export const textOperatorOptions: ReadonlyArray<{ value: TextOperator; label: string }> = [
  { value: "is", label: "is exactly" },
  { value: "contains", label: "contains" },
  { value: "startsWith", label: "starts with" },
  { value: "endsWith", label: "ends with" },
  { value: "matches", label: "matches expression" },
];
