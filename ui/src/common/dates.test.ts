import { describe, expect, it } from "vitest";
import { formatDateTime, formatTime } from "./dates";

describe("dates", () => {
  it("write what the Date methods write, for a valid and an invalid date", () => {
    for (const timestamp of ["2026-01-31T09:05:07.042Z", "1999-12-31T23:59:59Z", "not a date"]) {
      expect(formatDateTime(timestamp)).toBe(new Date(timestamp).toLocaleString());
      expect(formatTime(timestamp)).toBe(new Date(timestamp).toLocaleTimeString());
    }
  });
});
