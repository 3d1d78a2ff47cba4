import { screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Preview } from "./api/types";
import { renderApp } from "./test/renderApp";

// What the page shows after an action belongs to that action: its error stays with the view or the
// dialog it came from, and its result takes focus where the user now is.

const REFUSED = "Export was not saved. Choose a new filename; existing files are never overwritten: File exists";

const preview: Preview = {
  token: "tok-9",
  ruleName: "File PDFs",
  entries: [
    {
      source: "/home/ada/Downloads/a.pdf",
      bytes: 10,
      steps: [{ kind: "move", source: "/home/ada/Downloads/a.pdf", destination: "/home/ada/Documents/PDF/a.pdf", noOp: false }],
      blocked: null,
      previouslyProcessed: false,
      resuming: false,
    },
  ],
  truncated: false,
  omittedEntries: 0,
};

describe("errors and focus that belong", () => {
  it("keeps a refused export out of the next question and out of another view", async () => {
    const app = await renderApp();
    app.fake.on("dialog_save", () => "/home/ada/rules.json").on("export_rules", () => {
      throw REFUSED;
    });
    const sidebar = screen.getByRole("navigation", { name: "Quorrel" });
    await app.user.click(within(sidebar).getByRole("button", { name: /Downloads/ }));
    await app.user.click(screen.getByRole("button", { name: "Export" }));
    expect(await screen.findByText(REFUSED)).toBeInTheDocument();

    await app.user.click(screen.getByRole("button", { name: "Remove watched folder" }));
    const question = await screen.findByRole("dialog", { name: 'Stop watching "Downloads"?' });
    expect(within(question).queryByRole("alert")).toBeNull();
    await app.user.click(within(question).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    await app.user.click(screen.getByRole("button", { name: "Export" }));
    expect(await screen.findByText(REFUSED)).toBeInTheDocument();
    await app.user.click(within(sidebar).getByRole("button", { name: /Activity/ }));
    await screen.findByRole("heading", { name: "A clear paper trail" });
    expect(screen.queryByText(REFUSED)).toBeNull();
  });

  it("gives focus to the activity view's heading after a run from a preview", async () => {
    const app = await renderApp();
    app.fake
      .on("preview_rule", () => preview)
      .on("run_preview", () => ({ succeeded: 1, skipped: 0, failed: 0 }));
    await app.user.click(
      within(screen.getByRole("article", { name: "File PDFs" })).getByRole("button", { name: /^Preview/ }),
    );
    const dialog = await screen.findByRole("dialog", { name: "Preview: File PDFs" });
    await app.user.click(within(dialog).getByRole("button", { name: "Run 1 planned change" }));
    const heading = await screen.findByRole("heading", { name: "A clear paper trail" });
    await waitFor(() => expect(heading).toHaveFocus());
    expect(screen.getByRole("button", { name: "Pause watching" })).not.toHaveFocus();
  });
});

describe("a rule that can never run", () => {
  it("is warned about in the editor, and the refused or unreachable extension field is marked", async () => {
    const app = await renderApp();
    await app.user.click(screen.getByRole("button", { name: "Edit File PDFs" }));
    const editor = await screen.findByRole("dialog", { name: "Edit rule" });
    const field = within(editor).getByRole("textbox", { name: "Extensions" });
    expect(field).not.toHaveAttribute("aria-invalid", "true");
    expect(within(editor).queryByText(/This rule will never run/)).toBeNull();

    await app.user.clear(field);
    await app.user.type(field, "tmp");
    expect(
      within(editor).getByText(
        "This rule will never run: Quorrel passes over hidden files and files that are still being written, " +
          "whose names end in .part, .partial, .crdownload, .download, .tmp, .temp, or begin and end with #. " +
          "Match the finished file's name instead.",
      ),
    ).toBeInTheDocument();
    expect(field).toHaveAttribute("aria-invalid", "true");

    await app.user.clear(field);
    await app.user.type(field, "*.pdf");
    expect(within(editor).queryByText(/This rule will never run/)).toBeNull();
    expect(field).toHaveAttribute("aria-invalid", "true");
  });
});

describe("names a screen reader speaks", () => {
  it("names the card's buttons and switch after their rule, and keeps the count out of the sidebar's name", async () => {
    await renderApp();
    const card = screen.getByRole("article", { name: "File PDFs" });
    expect(within(card).getByRole("button", { name: "Preview File PDFs" })).toBeInTheDocument();
    expect(within(card).getByRole("button", { name: "Edit File PDFs" })).toBeInTheDocument();
    expect(within(card).getByRole("switch", { name: "Disable File PDFs" })).toBeChecked();
    const sidebar = screen.getByRole("navigation", { name: "Quorrel" });
    expect(within(sidebar).getByRole("button", { name: "All rules" })).toHaveAccessibleDescription("1 rule");
  });

  it("gives every select of the rule editor and the settings its label as its own name", async () => {
    const app = await renderApp();
    await app.user.click(screen.getByRole("button", { name: "Edit File PDFs" }));
    const editor = await screen.findByRole("dialog", { name: "Edit rule" });
    const named = within(editor)
      .getAllByRole("combobox")
      .map((select) => [select.getAttribute("aria-label"), select.getAttribute("aria-labelledby")]);
    expect(named).toEqual([
      ["Watched folder", null],
      ["Condition matching", null],
      ["Property", null],
      ["Action", null],
      ["If a destination file already exists", null],
    ]);
    await app.user.click(within(editor).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await app.user.click(screen.getByRole("button", { name: /Settings/ }));
    expect(await screen.findByRole("combobox", { name: "Theme" })).toHaveAttribute("aria-label", "Theme");
  });
});
