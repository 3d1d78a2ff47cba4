import type { Action, Condition, Rule, TextOperator } from "../api/types";
import { baseName } from "../common/text";

const MIB = 1048576;

export const textOperatorPhrases: Record<TextOperator, string> = {
  is: "is",
  contains: "contains",
  startsWith: "starts with",
  endsWith: "ends with",
  matches: "matches regex",
};

/** The chip text of a condition, also searched by the rule search. */
export function conditionSummary(condition: Condition): string {
  switch (condition.field) {
    case "extension":
      return `Extension: ${condition.value}`;
    case "name":
      return `Name ${textOperatorPhrases[condition.operator] ?? condition.operator} "${condition.value}"`;
    case "size":
      // The shortest decimal form of the quotient, never rounded for display.
      return `Size ${condition.operator === "greaterThan" ? ">" : "<"} ${String(condition.value / MIB)} MiB`;
    case "modifiedAge":
      return `Modified ${condition.operator === "greaterThan" ? "over" : "within"} ${String(condition.value)} days ago`;
  }
}

/** One action in a line of the rule card. */
export function actionSummary(action: Action): string {
  switch (action.kind) {
    case "move":
      return `Move to ${baseName(action.destination)}`;
    case "copy":
      return `Copy to ${baseName(action.destination)}`;
    case "rename":
      return `Rename to ${action.template}`;
    case "trash":
      return "Send to Trash / Recycle Bin";
  }
}

/** The text the search looks through: the name and every condition's and action's summary. */
export function ruleSearchText(rule: Rule): string {
  return [rule.name, ...rule.conditions.map(conditionSummary), ...rule.actions.map(actionSummary)].join(" ");
}

/** The rules of the selected folder (all without one) whose search text holds the search, in priority order. */
export function visibleRules(rules: readonly Rule[], selectedFolderId: string | null, searchText: string): Rule[] {
  const needle = searchText.toLowerCase();
  return rules.filter(
    (rule) =>
      (selectedFolderId === null || rule.folderId === selectedFolderId) &&
      ruleSearchText(rule).toLowerCase().includes(needle),
  );
}
