import { renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useLatestHandlers } from "./useLatestHandlers";

describe("useLatestHandlers", () => {
  it("gives the same functions on every render, each calling the latest render's handler", () => {
    const first = vi.fn();
    const second = vi.fn((rule: string, step: number) => `${rule} ${step}`);
    const { result, rerender } = renderHook(({ onMove }) => useLatestHandlers({ onMove }), {
      initialProps: { onMove: first as (rule: string, step: number) => unknown },
    });
    const stable = result.current;
    rerender({ onMove: second });
    expect(result.current).toBe(stable);
    expect(result.current.onMove).toBe(stable.onMove);
    expect(stable.onMove("Invoices", -1)).toBe("Invoices -1");
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith("Invoices", -1);
  });
});
