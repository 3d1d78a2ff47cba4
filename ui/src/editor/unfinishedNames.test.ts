import { describe, expect, it } from "vitest";
import type { Condition, Rule } from "../api/types";
import { pdfRule } from "../test/fixtures";
import {
  extensionListRefused,
  matchesOnlyPassedOver,
  parseUnfinishedSuffixes,
  parseUnfinishedWraps,
  ruleMatchesOnlyPassedOver,
  UNFINISHED_SUFFIXES,
  UNFINISHED_WRAPS,
} from "./unfinishedNames";

const name = (operator: "is" | "contains" | "startsWith" | "endsWith" | "matches", value: string): Condition => ({
  field: "name",
  operator,
  value,
  caseSensitive: false,
});
const extension = (value: string): Condition => ({ field: "extension", value });

describe("names the scan passes over", () => {
  it("reads the scan's own list", () => {
    expect(UNFINISHED_SUFFIXES).toEqual(expect.arrayContaining([".part", ".tmp", ".crdownload"]));
    expect(() => parseUnfinishedSuffixes("no list here")).toThrow("The list of unfinished-file endings is missing.");
    expect(UNFINISHED_WRAPS).toEqual([{ prefix: "#", suffix: "#" }]);
    expect(() => parseUnfinishedWraps("no list here")).toThrow("The list of unfinished-file wrappings is missing.");
  });

  it.each<[string, Condition, boolean]>([
    ["tmp", extension("tmp"), true],
    ["dotted and upper case", extension(" .TMP , part"), true],
    ["one finished extension among them", extension("tmp, pdf"), false],
    ["an ending that only contains one", extension("tmpl"), false],
    ["a compound ending", extension("pdf.part"), true],
    ["name ends with .crdownload", name("endsWith", "movie.CRDOWNLOAD"), true],
    ["name is hidden", name("is", ".DS_Store"), true],
    ["name starts with a dot", name("startsWith", "."), true],
    ["name contains .tmp", name("contains", ".tmp"), false],
    ["name is an editor's draft", name("is", "#notes.txt#"), true],
    ["name is a lone #", name("is", "##"), false],
    ["name starts with #", name("startsWith", "#"), false],
    ["name ends with tmp without a dot", name("endsWith", "tmp"), false],
    ["size", { field: "size", operator: "greaterThan", value: 1 }, false],
  ])("%s", (_, condition, never) => {
    expect(matchesOnlyPassedOver(condition)).toBe(never);
  });

  it("warns about a rule only when its match mode leaves no finished name", () => {
    const rule = (matchMode: Rule["matchMode"], conditions: Condition[]) => pdfRule({ matchMode, conditions });
    expect(ruleMatchesOnlyPassedOver(rule("all", [extension("pdf"), extension("part")]))).toBe(true);
    expect(ruleMatchesOnlyPassedOver(rule("any", [extension("pdf"), extension("part")]))).toBe(false);
    expect(ruleMatchesOnlyPassedOver(rule("any", [extension("part"), name("endsWith", ".tmp")]))).toBe(true);
  });

  it.each<[string, boolean]>([
    ["pdf, jpg, tar.gz", false],
    [".PDF", false],
    ["", false],
    ["*.tmp", true],
    ["pdf,", true],
    ["pdf, , jpg", true],
    ["p df", true],
  ])("marks the extension list %j as refused: %s", (value, refused) => {
    expect(extensionListRefused(value)).toBe(refused);
  });
});
