import { describe, expect, it } from "vitest";
import { formatBytes } from "./formatBytes";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1.0 KiB"],
    [1536, "1.5 KiB"],
    [1048575, "1024.0 KiB"],
    [1048576, "1.0 MiB"],
    [10 * 1048576 + 52429, "10.1 MiB"],
    [1073741823, "1024.0 MiB"],
    [1073741824, "1.0 GiB"],
    [5 * 1073741824, "5.0 GiB"],
    [2048 * 1073741824, "2048.0 GiB"],
  ])("%d bytes read %s", (size, text) => {
    expect(formatBytes(size)).toBe(text);
  });
});
