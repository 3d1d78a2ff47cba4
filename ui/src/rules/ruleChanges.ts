import type { Config, Rule } from "../api/types";
import { deepCopy, newId } from "../common/text";

// Each change builds a new configuration from the one on screen; the given configuration is never
// touched, and every record keeps its members in the order received.

/** The configuration with that rule's `enabled` inverted (found by id). */
export function withRuleToggled(config: Config, ruleId: string): Config {
  const copy = deepCopy(config);
  for (const rule of copy.rules) if (rule.id === ruleId) rule.enabled = !rule.enabled;
  return copy;
}

/**
 * The configuration with the rule exchanged with its neighbour `step` places away in the whole list,
 * or null when that place falls outside the list.
 */
export function withRuleMoved(config: Config, ruleId: string, step: number): Config | null {
  const index = config.rules.findIndex((rule) => rule.id === ruleId);
  const other = index + step;
  if (index === -1 || other < 0 || other >= config.rules.length) return null;
  const copy = deepCopy(config);
  [copy.rules[index], copy.rules[other]] = [copy.rules[other], copy.rules[index]];
  return copy;
}

/** The configuration with a disabled copy of the rule, under a new id and " copy" named, at the end. */
export function withRuleDuplicated(config: Config, rule: Rule, id: string = newId()): Config {
  const copy = deepCopy(config);
  const duplicate = deepCopy(rule);
  duplicate.id = id;
  duplicate.name = `${rule.name} copy`;
  duplicate.enabled = false;
  copy.rules.push(duplicate);
  return copy;
}

/** The configuration without the rule of that id. */
export function withoutRule(config: Config, ruleId: string): Config {
  const copy = deepCopy(config);
  copy.rules = copy.rules.filter((rule) => rule.id !== ruleId);
  return copy;
}
