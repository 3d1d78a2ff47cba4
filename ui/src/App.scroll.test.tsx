import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { App } from "./App";
import { FakeTransport } from "./test/fakeTransport";
import { config, downloads, screenshots, snapshot } from "./test/fixtures";
import { installMatchMedia } from "./test/matchMedia";

// The views share one scrolling content area.

describe("the content area", () => {
  it("starts another view or another folder's rules at the top, and keeps its place otherwise", async () => {
    installMatchMedia(false);
    const fake = new FakeTransport().on("get_snapshot", () =>
      snapshot({ config: config({ folders: [downloads, screenshots] }) }),
    );
    render(<App transport={fake.transport} />);
    const sidebar = await screen.findByRole("navigation", { name: "Quorrel" });
    const content = screen.getByRole("main");
    const user = userEvent.setup();

    content.scrollTop = 300;
    await user.type(screen.getByPlaceholderText("Find a rule..."), "pdf");
    expect(content.scrollTop).toBe(300);

    await user.click(within(sidebar).getByRole("button", { name: /Screenshots/ }));
    expect(content.scrollTop).toBe(0);

    content.scrollTop = 300;
    await user.click(within(sidebar).getByRole("button", { name: /Activity/ }));
    await screen.findByRole("heading", { name: "A clear paper trail" });
    expect(content.scrollTop).toBe(0);
  });
});
