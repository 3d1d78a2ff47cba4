import { describe, expect, it } from "vitest";
import { baseName, errorText, UNEXPECTED_ERROR } from "./text";

describe("baseName", () => {
  it.each([
    ["/home/ada/Downloads", "Downloads"],
    ["/home/ada/Downloads/", "Downloads"],
    ["C:\\Users\\ada\\Desktop", "Desktop"],
    ["C:\\Users\\ada/Mixed\\", "Mixed"],
    ["report.pdf", "report.pdf"],
    ["/", "/"],
    ["//\\", "//\\"],
    ["", ""],
  ])("%j gives %j", (path, expected) => {
    expect(baseName(path)).toBe(expected);
  });
});

describe("errorText", () => {
  it.each<[string, unknown, string]>([
    ["an error's message", new Error("Folder path must be absolute."), "Folder path must be absolute."],
    ["a text unchanged", "  Configuration changed elsewhere.\n", "  Configuration changed elsewhere.\n"],
    ["an empty text unchanged", "", ""],
    ["anything else", { code: 3 }, UNEXPECTED_ERROR],
    ["undefined", undefined, UNEXPECTED_ERROR],
  ])("%s", (_name, failure, expected) => {
    expect(errorText(failure)).toBe(expected);
  });
});
