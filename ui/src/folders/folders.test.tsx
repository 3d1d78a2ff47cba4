import { screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Config, RuleBundle } from "../api/types";
import { config, downloads, pdfRule, screenshots, snapshot } from "../test/fixtures";
import { deepFreeze, onlyChange, renderApp } from "../test/renderApp";

const text = (value: unknown) => JSON.stringify(value);
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe("the folder editor", () => {
  it("adds a folder: the chooser fills the path and an empty name, and the folder is appended", async () => {
    const { fake, user } = await renderApp();
    fake.on("dialog_open", () => "/home/ada/Desktop/Inbox/");
    await user.click(screen.getByRole("button", { name: "Add watched folder" }));
    const dialog = await screen.findByRole("dialog", { name: "Choose where files arrive" });
    const add = within(dialog).getByRole("button", { name: "Add folder" });
    expect(add).toBeDisabled();

    fake.clear();
    await user.click(within(dialog).getByRole("button", { name: "Browse for watched folder" }));
    expect(within(dialog).getByRole("textbox", { name: "Folder path" })).toHaveValue("/home/ada/Desktop/Inbox/");
    expect(within(dialog).getByRole("textbox", { name: "Display name" })).toHaveValue("Inbox");
    expect(fake.sent[0].args).toMatchObject({ title: "Choose a folder", directory: true, defaultPath: null });
    await user.click(within(dialog).getByRole("checkbox", { name: "Include subfolders" }));
    fake.clear();
    await user.click(add);

    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    const change = onlyChange(fake);
    expect(change.command).toBe("save_config");
    expect(change.args.generation).toBe(7);
    const sent = change.args.config as Config;
    const added = sent.folders[1];
    expect(added.id).toMatch(UUID);
    expect(text(sent)).toBe(
      text(config({ folders: [downloads, { id: added.id, name: "Inbox", path: "/home/ada/Desktop/Inbox/", recursive: true }] })),
    );
    expect(await screen.findByText("Folder saved. Its rules remain disabled until you enable them.")).toBeInTheDocument();
  });

  it("keeps a typed name when a folder is chosen, and needs more than white space in both fields", async () => {
    const { fake, user } = await renderApp();
    fake.on("dialog_open", () => "/srv/scans");
    await user.click(screen.getByRole("button", { name: "Add watched folder" }));
    const dialog = await screen.findByRole("dialog");
    const add = within(dialog).getByRole("button", { name: "Add folder" });
    await user.type(within(dialog).getByRole("textbox", { name: "Display name" }), "   ");
    await user.type(within(dialog).getByRole("textbox", { name: "Folder path" }), "  ");
    expect(add).toBeDisabled();
    await user.clear(within(dialog).getByRole("textbox", { name: "Display name" }));
    await user.type(within(dialog).getByRole("textbox", { name: "Display name" }), "Scans");
    expect(add).toBeDisabled();
    await user.click(within(dialog).getByRole("button", { name: "Browse for watched folder" }));
    expect(within(dialog).getByRole("textbox", { name: "Display name" })).toHaveValue("Scans");
    expect(add).toBeEnabled();
  });

  it("shows a chooser that returned several folders inside the dialog", async () => {
    const { fake, user } = await renderApp();
    fake.on("dialog_open", () => ["/a", "/b"]);
    await user.click(screen.getByRole("button", { name: "Add watched folder" }));
    const dialog = await screen.findByRole("dialog");
    await user.click(within(dialog).getByRole("button", { name: "Browse for watched folder" }));
    expect(within(dialog).getByText("Choose one folder at a time.")).toBeInTheDocument();
  });

  it("edits the selected folder in place, selects it, and keeps a refusal in the dialog", async () => {
    const { fake, user } = await renderApp(snapshot({ config: config({ folders: [downloads, screenshots] }) }));
    await user.click(screen.getByRole("button", { name: "Downloads" }));
    await user.click(screen.getByRole("button", { name: "Edit watched folder" }));
    const dialog = await screen.findByRole("dialog", { name: "Edit watched folder" });
    expect(within(dialog).getByRole("textbox", { name: "Folder path" })).toHaveValue(downloads.path);

    const refusal = "Watched folders cannot overlap: /home/ada/Downloads and /home/ada.";
    fake.on("save_config", () => {
      throw refusal;
    });
    const path = within(dialog).getByRole("textbox", { name: "Folder path" });
    await user.clear(path);
    await user.type(path, "/home/ada");
    fake.clear();
    await user.click(within(dialog).getByRole("button", { name: "Save folder" }));
    expect(await within(dialog).findByText(refusal)).toBeInTheDocument();
    // The content area leaves the error to the open dialog.
    expect(screen.getAllByText(refusal)).toHaveLength(1);
    const sent = onlyChange(fake).args.config as Config;
    expect(text(sent.folders)).toBe(text([{ ...downloads, path: "/home/ada" }, screenshots]));

    fake.on("save_config", () => null);
    await user.click(within(dialog).getByRole("button", { name: "Save folder" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(screen.getByRole("heading", { name: "Downloads" })).toBeInTheDocument();
  });

  it("removes a folder with its rules once confirmed, and returns to all rules", async () => {
    const other = pdfRule({ id: "r2", folderId: screenshots.id, name: "Shots" });
    const cfg = config({ folders: [downloads, screenshots], rules: [pdfRule(), other] });
    const { fake, user } = await renderApp(snapshot({ config: cfg }));
    await user.click(screen.getByRole("button", { name: "Downloads" }));
    await user.click(screen.getByRole("button", { name: "Remove watched folder" }));
    const dialog = await screen.findByRole("dialog", { name: 'Stop watching "Downloads"?' });
    expect(
      within(dialog).getByText(
        "This removes the watched-folder entry and its 1 rule. The actual folder and every file inside it stay untouched.",
      ),
    ).toBeInTheDocument();
    fake.clear();
    await user.click(within(dialog).getByRole("button", { name: "Remove watched folder" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(text(onlyChange(fake).args)).toBe(text({ config: config({ folders: [screenshots], rules: [other] }), generation: 7 }));
    expect(screen.getByRole("heading", { name: "Your rules" })).toBeInTheDocument();
  });

  it("speaks of 0 rules for a folder without any", async () => {
    const { user } = await renderApp(snapshot({ config: config({ folders: [downloads, screenshots] }) }));
    await user.click(screen.getByRole("button", { name: "Screenshots" }));
    await user.click(screen.getByRole("button", { name: "Remove watched folder" }));
    expect(
      await screen.findByText(
        "This removes the watched-folder entry and its 0 rules. The actual folder and every file inside it stay untouched.",
      ),
    ).toBeInTheDocument();
  });
});

describe("export", () => {
  it("writes to the chosen path and says so; a cancelled dialog ends quietly", async () => {
    const { fake, user } = await renderApp();
    fake.on("dialog_save", () => null);
    fake.clear();
    await user.click(screen.getByRole("button", { name: "Export" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Export" })).toBeEnabled());
    expect(fake.changes().map((call) => call.command)).toEqual(["dialog_save"]);
    expect(fake.changes()[0].args.defaultPath).toMatch(/^quorrel-rules-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.json$/);

    fake.on("dialog_save", () => "/home/ada/quorrel-rules.json");
    fake.clear();
    await user.click(screen.getByRole("button", { name: "Export" }));
    expect(await screen.findByText("Rules exported. Keep this JSON file somewhere safe.")).toBeInTheDocument();
    expect(fake.calls("export_rules")).toEqual([{ command: "export_rules", args: { path: "/home/ada/quorrel-rules.json" } }]);
  });

  it("shows the backend's refusal of a taken name as the action error", async () => {
    const refusal = "Cannot export rules to /home/ada/rules.json: File exists";
    const { fake, user } = await renderApp();
    fake.on("dialog_save", () => "/home/ada/rules.json").on("export_rules", () => {
      throw refusal;
    });
    await user.click(screen.getByRole("button", { name: "Export" }));
    expect(await screen.findByText(refusal)).toBeInTheDocument();
  });
});

const bundle: RuleBundle = {
  format: "quorrel.rules",
  schemaVersion: 1,
  exportedAt: "2026-01-31T09:05:07.042+00:00",
  folders: [
    { id: "b-f1", name: "Old downloads", path: "C:\\Users\\ada\\Downloads", recursive: false },
    { id: "b-f2", name: "Scans", path: "/Volumes/Scans", recursive: true },
  ],
  rules: [
    pdfRule({
      id: "b-r1",
      folderId: "b-f1",
      enabled: true,
      actions: [
        { kind: "copy", destination: "D:\\Backup" },
        { kind: "move", destination: "/Users/ada/Documents" },
      ],
    }),
    pdfRule({
      id: "b-r2",
      folderId: "b-f2",
      name: "Scans to documents",
      enabled: false,
      conditions: [{ field: "modifiedAge", operator: "lessThan", value: 2.5 }],
      actions: [
        { kind: "rename", template: "{year}-{name}{ext}" },
        { kind: "move", destination: "/Users/ada/Documents" },
        { kind: "trash" },
      ],
      collision: "keepBoth",
    }),
  ],
};

describe("import", () => {
  async function openImport() {
    const app = await renderApp();
    app.fake.on("dialog_open", () => "/home/ada/rules.json").on("read_import", () => deepFreeze(structuredClone(bundle)));
    await app.user.click(screen.getByRole("button", { name: "Import" }));
    const dialog = await screen.findByRole("dialog", { name: "Bring your rules along" });
    return { ...app, dialog };
  }

  it("reads the chosen file and lists every folder and each destination once", async () => {
    const { fake, dialog } = await openImport();
    expect(fake.calls("dialog_open")[0].args).toMatchObject({
      title: "Import Quorrel rules",
      filters: [{ name: "Quorrel rules", extensions: ["json"] }],
    });
    expect(fake.calls("read_import")).toEqual([{ command: "read_import", args: { path: "/home/ada/rules.json" } }]);
    expect(
      within(dialog).getByText(
        "2 rules across 2 folders. Review every path, especially when switching computers or operating systems.",
      ),
    ).toBeInTheDocument();
    expect(within(dialog).getByRole("textbox", { name: "Old downloads" })).toHaveValue("C:\\Users\\ada\\Downloads");
    expect(within(dialog).getByText("Originally: /Volumes/Scans")).toBeInTheDocument();
    expect(within(dialog).getByRole("textbox", { name: "Destination 1" })).toHaveValue("D:\\Backup");
    expect(within(dialog).getByRole("textbox", { name: "Destination 2" })).toHaveValue("/Users/ada/Documents");
    expect(within(dialog).queryByRole("textbox", { name: "Destination 3" })).not.toBeInTheDocument();
  });

  it("sends the mapped bundle, disabled, with everything else as read, under the generation of the start", async () => {
    const { fake, state, user, dialog } = await openImport();
    fake.on("dialog_open", () => "/home/ada/Scans");
    await user.click(within(dialog).getByRole("button", { name: "Map Scans" }));
    const first = within(dialog).getByRole("textbox", { name: "Old downloads" });
    await user.clear(first);
    await user.type(first, " /home/ada/Downloads ");
    const destination = within(dialog).getByRole("textbox", { name: "Destination 2" });
    await user.clear(destination);
    await user.type(destination, "/home/ada/Documents");
    await user.click(within(dialog).getByRole("checkbox", { name: "Replace my current folders and rules instead of adding copies" }));
    expect(
      within(dialog).getByText(
        "Your current rule definitions will be replaced. Export them first if you want to keep a copy. Files in those folders will not be deleted.",
      ),
    ).toBeInTheDocument();

    state.current = snapshot({ generation: 9 });
    fake.clear();
    await user.click(within(dialog).getByRole("button", { name: "Import disabled rules" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());

    const expected: RuleBundle = structuredClone(bundle);
    expected.folders[0].path = " /home/ada/Downloads ";
    expected.folders[1].path = "/home/ada/Scans";
    expected.rules[0].enabled = false;
    expected.rules[0].actions = [
      { kind: "copy", destination: "D:\\Backup" },
      { kind: "move", destination: "/home/ada/Documents" },
    ];
    expected.rules[1].actions[1] = { kind: "move", destination: "/home/ada/Documents" };
    const change = onlyChange(fake);
    expect(change.command).toBe("import_rules");
    expect(text(change.args)).toBe(text({ bundle: expected, replace: true, generation: 7 }));
    expect(
      await screen.findByText("Rules imported and disabled. Review their paths and previews before enabling."),
    ).toBeInTheDocument();
  });

  it("cannot import while a mapping is empty, and keeps a refusal in the dialog", async () => {
    const { fake, user, dialog } = await openImport();
    const importButton = within(dialog).getByRole("button", { name: "Import disabled rules" });
    const destination = within(dialog).getByRole("textbox", { name: "Destination 1" });
    await user.clear(destination);
    await user.type(destination, "  ");
    expect(importButton).toBeDisabled();
    await user.type(destination, "/backup");
    expect(importButton).toBeEnabled();

    const refusal = "Configuration changed elsewhere. Refresh and review before saving or running.";
    fake.on("import_rules", () => {
      throw refusal;
    });
    await user.click(importButton);
    expect(await within(dialog).findByText(refusal)).toBeInTheDocument();
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
  });

  it.each<[string, unknown, string]>([
    ["several chosen files", ["/a.json", "/b.json"], "Choose one rule export at a time."],
  ])("ends with the action error for %s", async (_name, answer, message) => {
    const { fake, user } = await renderApp();
    fake.on("dialog_open", () => answer);
    await user.click(screen.getByRole("button", { name: "Import" }));
    expect(await screen.findByText(message)).toBeInTheDocument();
    expect(fake.calls("read_import")).toEqual([]);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("opens nothing when the backend cannot read the file, and nothing for a cancelled chooser", async () => {
    const refusal = "Cannot read rules from /home/ada/rules.json: not a regular file";
    const { fake, user } = await renderApp();
    fake.on("dialog_open", () => null);
    await user.click(screen.getByRole("button", { name: "Import" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Import" })).toBeEnabled());
    expect(fake.calls("read_import")).toEqual([]);

    fake.on("dialog_open", () => "/home/ada/rules.json").on("read_import", () => {
      throw refusal;
    });
    await user.click(screen.getByRole("button", { name: "Import" }));
    expect(await screen.findByText(refusal)).toBeInTheDocument();
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });
});
