import type { Rule } from "../api/types";
import { MAX_ACTIONS, MAX_CONDITIONS } from "./ruleDefaults";

function blank(text: string): boolean {
  return text.trim() === "";
}

/**
 * The first problem that keeps the rule from being previewed or saved, or undefined.
 * These are the checks the page can make on its own; expressions, extension lists,
 * lengths and template tokens are the backend's, whose message shows when it refuses.
 */
export function validateRule(rule: Rule): string | undefined {
  if (blank(rule.name)) return "Give this rule a name.";
  if (rule.folderId === "") return "Choose a watched folder.";
  if (rule.conditions.length < 1 || rule.conditions.length > MAX_CONDITIONS) {
    return "Add between 1 and 20 conditions.";
  }
  for (const condition of rule.conditions) {
    if (condition.field === "name" || condition.field === "extension") {
      if (blank(condition.value)) return "Fill in every condition.";
    } else if (!Number.isFinite(condition.value) || condition.value < 0) {
      return "Size and age must be valid, non-negative numbers.";
    }
  }
  if (rule.actions.length < 1 || rule.actions.length > MAX_ACTIONS) return "Add between 1 and 8 actions.";
  for (const [index, action] of rule.actions.entries()) {
    if (action.kind === "move" || action.kind === "copy") {
      if (blank(action.destination)) return "Choose a destination for every move or copy action.";
    } else if (action.kind === "rename") {
      if (blank(action.template)) return "Enter a rename template.";
    } else if (index !== rule.actions.length - 1) {
      return "Trash must be the final action.";
    }
  }
  return undefined;
}
