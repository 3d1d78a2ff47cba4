import type { Condition, Rule } from "../api/types";
// The scan's own list, read when the page is built, so the editor never warns about another list.
import header from "../../../src/files/unfinished_names.hpp?raw";

/** The quoted endings between the list's begin and end marks in the scan's header. */
export function parseUnfinishedSuffixes(text: string): string[] {
  const block = /unfinished-suffixes:begin([\s\S]*?)unfinished-suffixes:end/.exec(text);
  if (block === null) throw new Error("The list of unfinished-file endings is missing.");
  return [...block[1].matchAll(/"([^"]+)"/g)].map((match) => match[1]);
}

/** A prefix and a suffix that wrap the name of a file still being written. */
export interface UnfinishedWrap {
  prefix: string;
  suffix: string;
}

/** The pairs in braces between the wrapping list's begin and end marks in the scan's header. */
export function parseUnfinishedWraps(text: string): UnfinishedWrap[] {
  const block = /unfinished-wraps:begin([\s\S]*?)unfinished-wraps:end/.exec(text);
  if (block === null) throw new Error("The list of unfinished-file wrappings is missing.");
  return [...block[1].matchAll(/\{\s*"([^"]*)"\s*,\s*"([^"]*)"\s*\}/g)].map((match) => ({
    prefix: match[1],
    suffix: match[2],
  }));
}

/** Names ending with one of these, in lower case, are still being written: the scan passes them over. */
export const UNFINISHED_SUFFIXES: readonly string[] = parseUnfinishedSuffixes(header);
/** Names that begin and end with one of these pairs, around at least one character, likewise. */
export const UNFINISHED_WRAPS: readonly UnfinishedWrap[] = parseUnfinishedWraps(header);

function lowerEndsUnfinished(text: string): boolean {
  const lower = text.toLowerCase();
  return UNFINISHED_SUFFIXES.some((suffix) => lower.endsWith(suffix));
}

function wrappedUnfinished(name: string): boolean {
  return UNFINISHED_WRAPS.some(
    ({ prefix, suffix }) =>
      name.length > prefix.length + suffix.length && name.startsWith(prefix) && name.endsWith(suffix),
  );
}

/** Whether a name the scan hands to rules can never meet the condition. */
export function matchesOnlyPassedOver(condition: Condition): boolean {
  switch (condition.field) {
    case "extension": {
      const items = condition.value
        .split(",")
        .map((item) => item.trim().replace(/^\.+/, ""))
        .filter((item) => item !== "");
      return items.length > 0 && items.every((item) => lowerEndsUnfinished(`.${item}`));
    }
    case "name":
      switch (condition.operator) {
        case "is":
          return (
            condition.value !== "" &&
            (condition.value.startsWith(".") ||
              lowerEndsUnfinished(condition.value) ||
              wrappedUnfinished(condition.value))
          );
        case "startsWith":
          return condition.value.startsWith(".");
        case "endsWith":
          return lowerEndsUnfinished(condition.value);
        case "contains":
        case "matches":
          return false;
      }
      return false;
    case "size":
    case "modifiedAge":
      return false;
  }
}

/** Whether the rule's conditions can only match names that the scan passes over, so it never runs. */
export function ruleMatchesOnlyPassedOver(rule: Rule): boolean {
  const never = rule.conditions.map(matchesOnlyPassedOver);
  return rule.matchMode === "any" ? never.length > 0 && never.every(Boolean) : never.some(Boolean);
}

/** The editor's warning for such a rule. */
export function passedOverWarning(): string {
  const endings = UNFINISHED_SUFFIXES.join(", ");
  const wraps = UNFINISHED_WRAPS.map(({ prefix, suffix }) =>
    prefix === suffix ? `begin and end with ${prefix}` : `begin with ${prefix} and end with ${suffix}`,
  ).join(" or ");
  return (
    "This rule will never run: Quorrel passes over hidden files and files that are still being written, " +
    `whose names end in ${endings}${wraps === "" ? "" : `, or ${wraps}`}. Match the finished file's name instead.`
  );
}

/**
 * Whether the backend refuses the extension list (as preview and save would): an empty piece between
 * commas, or a piece with anything but letters, digits, "-" and "." ("*.tmp"). An empty field is not
 * marked; the editor asks for it to be filled in.
 */
export function extensionListRefused(value: string): boolean {
  if (value === "") return false;
  if (new TextEncoder().encode(value).length > 256) return true;
  return value.split(",").some((piece) => !/^[A-Za-z0-9.-]+$/.test(piece.trim().replace(/^\.+/, "")));
}
