import { screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Config, Preview, Rule } from "../api/types";
import { config, downloads, pdfRule, screenshots, snapshot } from "../test/fixtures";
import { renderApp } from "../test/renderApp";

// The rule editor as the page opens, saves and previews it, against a fake backend.

const twoFolders = () => config({ folders: [downloads, screenshots] });

async function openEditor(user: Awaited<ReturnType<typeof renderApp>>["user"], ruleName?: string) {
  if (ruleName === undefined) await user.click(screen.getByRole("button", { name: "New rule" }));
  else await user.click(within(screen.getByRole("article", { name: ruleName })).getByRole("button", { name: `Edit ${ruleName}` }));
  return screen.findByRole("dialog", { name: ruleName === undefined ? "Create a rule" : "Edit rule" });
}

function savedConfig(fake: Awaited<ReturnType<typeof renderApp>>["fake"]): Config {
  const [save] = fake.calls("save_config");
  expect(save.args.generation).toBe(7);
  return save.args.config as Config;
}

describe("the rule editor in the page", () => {
  it("starts a new rule in the selected folder and appends it, disabled, when saved", async () => {
    const { user, fake } = await renderApp(snapshot({ config: twoFolders() }));
    await user.click(within(screen.getByRole("list", { name: "Watched folders" })).getByText("Screenshots"));
    const editor = await openEditor(user);
    expect(within(editor).getByRole("combobox", { name: "Watched folder" })).toHaveTextContent("Screenshots");
    await user.type(within(editor).getByRole("textbox", { name: "Rule name" }), "Shots to archive");
    await user.type(within(editor).getByRole("textbox", { name: "Destination folder" }), "/home/ada/Archive");
    fake.clear();
    await user.click(within(editor).getByRole("button", { name: "Save rule" }));

    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const saved = savedConfig(fake);
    expect(saved.rules.map((rule) => rule.name)).toEqual(["File PDFs", "Shots to archive"]);
    expect(saved.rules[1]).toMatchObject({ folderId: screenshots.id, enabled: false });
    expect(
      await screen.findByText("Rule saved, disabled for review. Preview it before enabling."),
    ).toBeInTheDocument();
  });

  it("saves an edited enabled rule disabled, in its place, with the members it came with", async () => {
    const second = pdfRule({ id: "r0000000-0000-4000-8000-000000000002", name: "Second" });
    const { user, fake } = await renderApp(snapshot({ config: config({ rules: [pdfRule(), second] }) }));
    const editor = await openEditor(user, "File PDFs");
    await user.type(within(editor).getByRole("textbox", { name: "Rule name" }), " now");
    fake.clear();
    await user.click(within(editor).getByRole("button", { name: "Save rule" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const saved = savedConfig(fake);
    expect(JSON.stringify(saved.rules)).toBe(
      JSON.stringify([{ ...pdfRule(), name: "File PDFs now", enabled: false }, second]),
    );
  });

  it("keeps the editor open with the backend's text when the save is refused", async () => {
    const stale = "Configuration changed elsewhere. Refresh and review before saving or running.";
    const { user, fake } = await renderApp();
    const editor = await openEditor(user, "File PDFs");
    fake.on("save_config", () => {
      throw stale;
    });
    await user.click(within(editor).getByRole("button", { name: "Save rule" }));
    expect(await within(editor).findByText(stale)).toBeInTheDocument();
    expect(within(editor).getByRole("button", { name: "Save rule" })).toBeEnabled();
  });

  it("previews the unsaved working copy above the editor; running it closes both and shows activity", async () => {
    const { user, fake } = await renderApp();
    const editor = await openEditor(user, "File PDFs");
    await user.clear(within(editor).getByRole("textbox", { name: "Extensions" }));
    await user.type(within(editor).getByRole("textbox", { name: "Extensions" }), "pdf, djvu");
    const preview: Preview = {
      token: "tok-1",
      ruleName: "File PDFs",
      entries: [
        {
          source: "/home/ada/Downloads/a.djvu",
          bytes: 2048,
          steps: [
            { kind: "move", source: "/home/ada/Downloads/a.djvu", destination: "/home/ada/Documents/PDF/a.djvu", noOp: false },
          ],
          blocked: null,
          previouslyProcessed: false,
          resuming: false,
        },
      ],
      truncated: false,
      omittedEntries: 0,
    };
    fake.on("preview_rule", () => preview).on("run_preview", () => ({ succeeded: 1, skipped: 0, failed: 0 }));
    fake.clear();
    await user.click(within(editor).getByRole("button", { name: "Preview" }));

    const dialog = await screen.findByRole("dialog", { name: "Preview: File PDFs" });
    const [asked] = fake.calls("preview_rule");
    expect(asked.args.rule as Rule).toEqual({ ...pdfRule(), conditions: [{ field: "extension", value: "pdf, djvu" }] });
    expect(fake.calls("save_config")).toEqual([]);
    // The editor stays open beneath the preview, hidden from assistive technology while the preview is on top.
    expect(screen.getByRole("dialog", { name: "Edit rule", hidden: true })).toBeInTheDocument();

    await user.click(within(dialog).getByRole("button", { name: "Run 1 planned change" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.calls("run_preview")[0].args).toEqual({ token: "tok-1" });
    expect(screen.getByRole("heading", { name: "A clear paper trail" })).toBeInTheDocument();
    expect(
      await screen.findByText("1 completed, 0 skipped, 0 failed. Review activity for details."),
    ).toBeInTheDocument();
  });

  it("shows a refused preview in the editor and opens no preview", async () => {
    const { user, fake } = await renderApp();
    const editor = await openEditor(user, "File PDFs");
    fake.on("preview_rule", () => {
      throw "Close older previews before opening another.";
    });
    await user.click(within(editor).getByRole("button", { name: "Preview" }));
    expect(await within(editor).findByText("Close older previews before opening another.")).toBeInTheDocument();
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
  });
});
