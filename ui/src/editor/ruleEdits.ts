import type { Config, Rule, RuleEditSession, Snapshot } from "../api/types";
import { deepCopy } from "../common/text";
import { MIB, newRule } from "./ruleDefaults";

/** The list with the element at `index` replaced; the list itself is not changed. */
export function replaceAt<T>(list: readonly T[], index: number, item: T): T[] {
  return list.map((existing, i) => (i === index ? item : existing));
}

/** The list without the element at `index`. */
export function removeAt<T>(list: readonly T[], index: number): T[] {
  return list.filter((_, i) => i !== index);
}

/** The list with the elements at `index` and `index + step` exchanged; unchanged outside it. */
export function swapAt<T>(list: readonly T[], index: number, step: number): T[] {
  const other = index + step;
  if (other < 0 || other >= list.length) return [...list];
  const copy = [...list];
  [copy[index], copy[other]] = [copy[other], copy[index]];
  return copy;
}

/** The text of a size field: the stored bytes in MiB, empty while they are not a number. */
export function sizeFieldText(bytes: number): string {
  return Number.isFinite(bytes) ? String(bytes / MIB) : "";
}

/** The text of an age field: the stored days, empty while they are not a number. */
export function ageFieldText(days: number): string {
  return Number.isFinite(days) ? String(days) : "";
}

/** Bytes from a typed MiB value, rounded to whole bytes; NaN for an empty field. */
export function parseSizeField(text: string): number {
  if (text.trim() === "") return Number.NaN;
  return Math.round(Number(text) * MIB);
}

/** Days from a typed age, fractions kept; NaN for an empty field. */
export function parseAgeField(text: string): number {
  if (text.trim() === "") return Number.NaN;
  return Number(text);
}

/**
 * The session's configuration with the rule saved into it: replacing the rule of the
 * same id in place, or appended at the end when it is new. The rule goes in disabled;
 * the backend keeps new and changed rules disabled too, until the user reviews them.
 */
export function configWithSavedRule(config: Config, rule: Rule): Config {
  const saved: Rule = { ...rule, enabled: false };
  const index = config.rules.findIndex((existing) => existing.id === rule.id);
  const rules = index === -1 ? [...config.rules, saved] : replaceAt(config.rules, index, saved);
  return { ...config, rules };
}

/**
 * The session an editor opens with, or null when there is nothing to edit in
 * (no snapshot, or no folder to put a rule in). A new rule starts in the selected folder,
 * or in the first folder when none is selected or the selected one has gone.
 */
export function ruleEditSessionFor(
  snapshot: Snapshot | null,
  rule: Rule | null,
  selectedFolderId: string | null,
): RuleEditSession | null {
  if (snapshot === null || snapshot.config.folders.length === 0) return null;
  const folders = snapshot.config.folders;
  const folderId =
    selectedFolderId !== null && folders.some((folder) => folder.id === selectedFolderId)
      ? selectedFolderId
      : folders[0].id;
  return {
    rule: rule === null ? newRule(folderId) : deepCopy(rule),
    config: deepCopy(snapshot.config),
    generation: snapshot.generation,
  };
}

export const RULE_SAVED_TOAST = "Rule saved, disabled for review. Preview it before enabling.";
