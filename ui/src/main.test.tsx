import { act, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BRIDGE_MISSING } from "./api/transport";

describe("the mount", () => {
  afterEach(() => {
    document.body.innerHTML = "";
    vi.resetModules();
  });

  it("stops with its error when the page has no root element", async () => {
    await expect(import("./main")).rejects.toThrow(/^Quorrel root element is missing\.$/);
    expect(document.body).toBeEmptyDOMElement();
  });

  it("renders the page into the root element; outside the desktop window it cannot connect", async () => {
    document.body.innerHTML = '<div id="root"></div>';
    await act(async () => {
      await import("./main");
    });
    expect(await screen.findByText(BRIDGE_MISSING)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Retry connection" })).toBeInTheDocument();
  });
});
