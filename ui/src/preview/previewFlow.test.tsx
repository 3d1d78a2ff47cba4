import { screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Preview } from "../api/types";
import { pdfRule } from "../test/fixtures";
import { renderApp } from "../test/renderApp";

// The preview of a saved rule as the page asks for, closes and runs it, against a fake backend.

const preview: Preview = {
  token: "tok-7",
  ruleName: "File PDFs",
  entries: [
    {
      source: "/home/ada/Downloads/a.pdf",
      bytes: 10,
      steps: [{ kind: "trash", source: "/home/ada/Downloads/a.pdf", destination: null, noOp: false }],
      blocked: null,
      previouslyProcessed: false,
      resuming: false,
    },
  ],
  truncated: false,
  omittedEntries: 0,
};

async function previewFromCard(app: Awaited<ReturnType<typeof renderApp>>) {
  await app.user.click(within(screen.getByRole("article", { name: "File PDFs" })).getByRole("button", { name: "Preview File PDFs" }));
}

describe("the preview in the page", () => {
  it("previews the saved rule unchanged and discards the token on close", async () => {
    const app = await renderApp();
    app.fake.on("preview_rule", () => preview);
    app.fake.clear();
    await previewFromCard(app);
    const dialog = await screen.findByRole("dialog", { name: "Preview: File PDFs" });
    expect(JSON.stringify(app.fake.calls("preview_rule")[0].args)).toBe(JSON.stringify({ rule: pdfRule() }));

    await app.user.click(within(dialog).getByRole("button", { name: "Close preview" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(app.fake.calls("discard_preview")).toEqual([{ command: "discard_preview", args: { token: "tok-7" } }]);
    expect(app.fake.calls("run_preview")).toEqual([]);
  });

  it("shows a refused preview of a card in the content area", async () => {
    const app = await renderApp();
    app.fake.on("preview_rule", () => {
      throw "Close older previews before opening another.";
    });
    await previewFromCard(app);
    expect(await screen.findByText("Close older previews before opening another.")).toBeInTheDocument();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps the dialog open with the backend's text when the run is refused, and reports failures as a warning", async () => {
    const app = await renderApp();
    app.fake.on("preview_rule", () => preview).on("run_preview", () => {
      throw "Preview expired. Preview again.";
    });
    await previewFromCard(app);
    const dialog = await screen.findByRole("dialog", { name: "Preview: File PDFs" });
    await app.user.click(within(dialog).getByRole("button", { name: "Run 1 planned change" }));
    expect(await within(dialog).findByText("Preview expired. Preview again.")).toBeInTheDocument();

    app.fake.on("run_preview", () => ({ succeeded: 0, skipped: 0, failed: 1 }));
    await app.user.click(within(dialog).getByRole("button", { name: "Run 1 planned change" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const toast = await screen.findByText("0 completed, 0 skipped, 1 failed. Review activity for details.");
    expect(toast.closest(".MuiAlert-root")).toHaveClass("MuiAlert-filledWarning");
    expect(screen.getByRole("heading", { name: "A clear paper trail" })).toBeInTheDocument();
  });
});
