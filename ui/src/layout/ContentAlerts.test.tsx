import { screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { snapshot } from "../test/fixtures";
import { renderApp } from "../test/renderApp";

const ISOLATED = "Isolated profile. This window does not use your normal Quorrel configuration.";

function alertOf(text: string): HTMLElement {
  return screen.getByText(text).closest("[role=alert]") as HTMLElement;
}

describe("the content area's alerts", () => {
  it("shows the isolated profile and each issue in order, as warnings while the engine runs", async () => {
    const issues = ["Cannot watch /home/ada/Downloads: Permission denied", "Scan of /srv failed: Input/output error"];
    await renderApp(snapshot({ isolated: true, status: { ...snapshot().status, issues } }));
    const alerts = screen.getAllByRole("alert").map((alert) => alert.textContent);
    expect(alerts).toEqual([ISOLATED, ...issues]);
    expect(alertOf(ISOLATED).className).toMatch(/standardInfo/);
    expect(alertOf(issues[0]).className).toMatch(/standardWarning/);
    expect(screen.getByText("Needs attention")).toBeInTheDocument();
  });

  it("shows the issue of a stopped engine as an error", async () => {
    const issue = "Quorrel engine stopped: database is locked";
    await renderApp(snapshot({ status: { state: "error", lastScan: null, issues: [issue], nativeWatches: 0 } }));
    expect(alertOf(issue).className).toMatch(/standardError/);
    expect(screen.getByText("Engine stopped")).toBeInTheDocument();
    expect(screen.queryByText(ISOLATED)).not.toBeInTheDocument();
  });
});
