import type { ActionKind, CollisionPolicy, ConditionField, MatchMode, NumberOperator } from "../api/types";

// The values each select of the rule editor offers, with their labels, in menu order.

export const PROPERTY_OPTIONS: ReadonlyArray<{ value: ConditionField; label: string }> = [
  { value: "extension", label: "Extension" },
  { value: "name", label: "Filename" },
  { value: "size", label: "File size" },
  { value: "modifiedAge", label: "Last modified" },
];

export const ACTION_OPTIONS: ReadonlyArray<{ value: ActionKind; label: string }> = [
  { value: "move", label: "Move file" },
  { value: "copy", label: "Copy file" },
  { value: "rename", label: "Rename file" },
  { value: "trash", label: "Send to Trash" },
];

export const MATCH_MODE_OPTIONS: ReadonlyArray<{ value: MatchMode; label: string }> = [
  { value: "all", label: "All conditions" },
  { value: "any", label: "Any condition" },
];

export const COLLISION_OPTIONS: ReadonlyArray<{ value: CollisionPolicy; label: string }> = [
  { value: "skip", label: "Skip it and record the conflict" },
  { value: "keepBoth", label: "Keep both using a numbered filename" },
];

/** The number comparisons, worded for a size or an age condition. */
export function numberOperatorOptions(field: "size" | "modifiedAge"): ReadonlyArray<{ value: NumberOperator; label: string }> {
  return field === "size"
    ? [
        { value: "greaterThan", label: "Larger than" },
        { value: "lessThan", label: "Smaller than" },
      ]
    : [
        { value: "greaterThan", label: "Older than" },
        { value: "lessThan", label: "Newer than" },
      ];
}
