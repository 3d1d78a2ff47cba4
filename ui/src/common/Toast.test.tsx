import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Toast } from "./Toast";

describe("Toast", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  it("shows its message in its severity and hides itself after 6500 ms", () => {
    const onClose = vi.fn();
    render(<Toast toast={{ message: "Rules exported. Keep this JSON file somewhere safe.", severity: "success" }} onClose={onClose} />);
    const alert = screen.getByRole("alert");
    expect(alert).toHaveTextContent("Rules exported. Keep this JSON file somewhere safe.");
    expect(alert.className).toMatch(/filledSuccess/);
    act(() => vi.advanceTimersByTime(6499));
    expect(onClose).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("shows a toast without a severity as information, with a close button", () => {
    const onClose = vi.fn();
    render(<Toast toast={{ message: "Failed and skipped files can be reconsidered." }} onClose={onClose} />);
    expect(screen.getByRole("alert").className).toMatch(/filledInfo/);
    act(() => screen.getByRole("button", { name: "Close" }).click());
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
