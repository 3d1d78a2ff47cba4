import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { createChoosers } from "../api/choosers";
import type { Rule, RuleEditSession } from "../api/types";
import { FakeTransport } from "../test/fakeTransport";
import { config, downloads, pdfRule, screenshots } from "../test/fixtures";
import { defaultCondition, newRule } from "./ruleDefaults";
import { RuleEditorDialog, type RuleEditorDialogProps } from "./RuleEditorDialog";

function session(rule: Rule): RuleEditSession {
  return { rule, config: config({ folders: [downloads, screenshots] }), generation: 7 };
}

function open(rule: Rule, props: Partial<RuleEditorDialogProps> = {}) {
  const fake = new FakeTransport();
  const handlers = { onCancel: vi.fn(), onSave: vi.fn(), onPreview: vi.fn() };
  const shown = session(rule);
  render(
    <RuleEditorDialog
      session={shown}
      busy={false}
      error={null}
      chooseFolder={createChoosers(fake.transport).chooseFolder}
      {...handlers}
      {...props}
    />,
  );
  return { fake, shown, ...handlers, user: userEvent.setup(), dialog: screen.getByRole("dialog") };
}

const group = (name: string) => screen.getByRole("group", { name });
const button = (name: string) => screen.getByRole("button", { name });

async function choose(user: ReturnType<typeof userEvent.setup>, select: HTMLElement, option: string) {
  await user.click(select);
  await user.click(await screen.findByRole("option", { name: option }));
}

/** The text of the tooltip that hovering the button shows. */
async function tooltipOf(user: ReturnType<typeof userEvent.setup>, name: string) {
  await user.hover(button(name).parentElement as HTMLElement);
  const tip = await screen.findByRole("tooltip");
  const text = tip.textContent;
  await user.unhover(button(name).parentElement as HTMLElement);
  await waitFor(() => expect(screen.queryByRole("tooltip")).toBeNull());
  return text;
}

describe("RuleEditorDialog: a new rule", () => {
  it("starts from the defaults and asks for a name first", async () => {
    const { user, dialog } = open(newRule(screenshots.id));
    expect(within(dialog).getByRole("heading", { name: "Create a rule" })).toBeInTheDocument();
    const name = screen.getByRole("textbox", { name: "Rule name" });
    expect(name).toHaveFocus();
    expect(name).toHaveAttribute("placeholder", "File my PDF documents");
    expect(screen.getByRole("combobox", { name: "Watched folder" })).toHaveTextContent("Screenshots");
    expect(screen.getByRole("combobox", { name: "Condition matching" })).toHaveTextContent("All conditions");
    expect(within(group("Condition 1")).getByRole("combobox", { name: "Property" })).toHaveTextContent("Extension");
    expect(within(group("Condition 1")).getByRole("textbox", { name: "Extensions" })).toHaveValue("pdf");
    expect(screen.getByText("Comma-separated, for example: pdf, jpg, tar.gz")).toBeInTheDocument();
    expect(within(group("Action 1")).getByRole("combobox", { name: "Action" })).toHaveTextContent("Move file");
    expect(within(group("Action 1")).getByRole("textbox", { name: "Destination folder" })).toHaveValue("");
    expect(screen.getByRole("combobox", { name: "If a destination file already exists" })).toHaveTextContent(
      "Skip it and record the conflict",
    );
    expect(button("Remove condition 1")).toBeDisabled();
    expect(button("Remove action 1")).toBeDisabled();
    expect(button("Move action 1 up")).toBeDisabled();
    expect(button("Move action 1 down")).toBeDisabled();
    expect(
      screen.getByText(
        "Saving leaves this rule disabled for review. Preview it, then enable it from the rule list. Destinations cannot be watched folders. Subfolder destinations are allowed when that watched folder's Include subfolders setting is off.",
      ),
    ).toBeInTheDocument();
    expect(button("Save rule")).toBeDisabled();
    expect(button("Preview")).toBeDisabled();
    expect(await tooltipOf(user, "Save rule")).toBe("Give this rule a name.");
    expect(await tooltipOf(user, "Preview")).toBe("Give this rule a name.");
  });

  it("saves the completed rule disabled, with a chosen destination, its members as they came", async () => {
    const start = newRule(downloads.id);
    const { user, fake, onSave, shown } = open(start);
    fake.on("dialog_open", () => "/home/ada/Documents/PDF");
    await user.type(screen.getByRole("textbox", { name: "Rule name" }), "File PDFs");
    expect(await tooltipOf(user, "Save rule")).toBe("Choose a destination for every move or copy action.");
    await user.click(button("Choose destination 1"));
    await waitFor(() =>
      expect(within(group("Action 1")).getByRole("textbox", { name: "Destination folder" })).toHaveValue(
        "/home/ada/Documents/PDF",
      ),
    );
    expect(fake.sent).toEqual([
      {
        command: "dialog_open",
        args: { title: "Choose a folder", directory: true, multiple: false, filters: [], defaultPath: null },
      },
    ]);
    expect(await tooltipOf(user, "Preview")).toBe("Inspect matches without changing files");
    await user.click(button("Save rule"));
    const saved = onSave.mock.calls[0][0] as Rule;
    expect(JSON.stringify(saved)).toBe(
      JSON.stringify({
        ...start,
        name: "File PDFs",
        actions: [{ kind: "move", destination: "/home/ada/Documents/PDF" }],
      }),
    );
    expect(shown.rule.name).toBe("");
  });

  it("moves a new rule to another watched folder", async () => {
    const { user, onSave } = open(newRule(downloads.id));
    await user.type(screen.getByRole("textbox", { name: "Rule name" }), "Shots");
    await user.type(within(group("Action 1")).getByRole("textbox", { name: "Destination folder" }), "/tmp/x");
    await choose(user, screen.getByRole("combobox", { name: "Watched folder" }), "Screenshots");
    await user.click(button("Save rule"));
    expect(onSave.mock.calls[0][0].folderId).toBe(screenshots.id);
  });
});

describe("RuleEditorDialog: conditions", () => {
  it("adds name conditions and removes any but the last one", async () => {
    const { user } = open(pdfRule({ name: "PDFs" }));
    await user.click(button("Add condition"));
    const second = group("Condition 2");
    expect(within(second).getByRole("combobox", { name: "Property" })).toHaveTextContent("Filename");
    expect(within(second).getByRole("combobox", { name: "Comparison" })).toHaveTextContent("contains");
    expect(within(second).getByRole("checkbox", { name: "Case-sensitive" })).not.toBeChecked();
    await user.click(within(second).getByRole("combobox", { name: "Comparison" }));
    expect(screen.getAllByRole("option").map((option) => option.textContent)).toEqual([
      "is exactly",
      "contains",
      "starts with",
      "ends with",
      "matches expression",
    ]);
    await user.click(screen.getByRole("option", { name: "matches expression" }));
    expect(within(second).getByRole("textbox", { name: "Regular expression" })).toBeInTheDocument();
    expect(button("Save rule")).toBeDisabled();
    expect(await tooltipOf(user, "Save rule")).toBe("Fill in every condition.");

    await user.click(button("Remove condition 1"));
    expect(screen.queryByRole("group", { name: "Condition 2" })).toBeNull();
    expect(within(group("Condition 1")).getByRole("combobox", { name: "Property" })).toHaveTextContent("Filename");
    expect(button("Remove condition 1")).toBeDisabled();
  });

  it("stops adding at twenty conditions", async () => {
    const conditions = Array.from({ length: 19 }, () => defaultCondition("extension"));
    const { user } = open(pdfRule({ conditions }));
    expect(button("Add condition")).toBeEnabled();
    await user.click(button("Add condition"));
    expect(screen.getAllByRole("group", { name: /^Condition / })).toHaveLength(20);
    expect(button("Add condition")).toBeDisabled();
  });

  it("replaces the whole condition when the property changes, and converts sizes from MiB", async () => {
    const { user, onSave } = open(pdfRule({ name: "Big files" }));
    const first = group("Condition 1");
    await choose(user, within(first).getByRole("combobox", { name: "Property" }), "File size");
    const size = within(first).getByRole("spinbutton", { name: "Size (MiB)" });
    expect(size).toHaveValue(10);
    expect(within(first).getByRole("combobox", { name: "Comparison" })).toHaveTextContent("Larger than");
    await user.clear(size);
    expect(button("Save rule")).toBeDisabled();
    expect(await tooltipOf(user, "Save rule")).toBe("Size and age must be valid, non-negative numbers.");
    await user.type(size, "1.5");
    await choose(user, within(first).getByRole("combobox", { name: "Comparison" }), "Smaller than");
    await user.click(button("Save rule"));
    expect(onSave.mock.calls[0][0].conditions).toEqual([{ field: "size", operator: "lessThan", value: 1572864 }]);

    await choose(user, within(first).getByRole("combobox", { name: "Property" }), "Last modified");
    expect(within(first).getByRole("spinbutton", { name: "Age (days)" })).toHaveValue(30);
    expect(within(first).getByRole("combobox", { name: "Comparison" })).toHaveTextContent("Older than");
    await user.clear(within(first).getByRole("spinbutton", { name: "Age (days)" }));
    await user.type(within(first).getByRole("spinbutton", { name: "Age (days)" }), "0.25");
    await user.click(button("Save rule"));
    expect(JSON.stringify(onSave.mock.calls[1][0].conditions)).toBe(
      '[{"field":"modifiedAge","operator":"greaterThan","value":0.25}]',
    );
  });

  it("shows each size field's own value after an earlier condition goes", async () => {
    const { user } = open(
      pdfRule({
        conditions: [
          { field: "size", operator: "greaterThan", value: 1048576 },
          { field: "size", operator: "lessThan", value: 2097152 },
        ],
      }),
    );
    await user.type(within(group("Condition 1")).getByRole("spinbutton", { name: "Size (MiB)" }), "0");
    expect(within(group("Condition 1")).getByRole("spinbutton", { name: "Size (MiB)" })).toHaveValue(10);
    await user.click(button("Remove condition 1"));
    expect(within(group("Condition 1")).getByRole("spinbutton", { name: "Size (MiB)" })).toHaveValue(2);
    expect(within(group("Condition 1")).getByRole("combobox", { name: "Comparison" })).toHaveTextContent("Smaller than");
  });

  it("keeps a condition's own members when only its value changes", async () => {
    const rule = pdfRule({
      name: "Invoices",
      matchMode: "any",
      conditions: [{ field: "name", operator: "startsWith", value: "inv", caseSensitive: true }],
    });
    const { user, onSave } = open(rule);
    await user.type(within(group("Condition 1")).getByRole("textbox", { name: "Text" }), "oice");
    await user.click(within(group("Condition 1")).getByRole("checkbox", { name: "Case-sensitive" }));
    await user.click(button("Save rule"));
    expect(JSON.stringify(onSave.mock.calls[0][0])).toBe(
      JSON.stringify({
        ...rule,
        enabled: false,
        conditions: [{ field: "name", operator: "startsWith", value: "invoice", caseSensitive: false }],
      }),
    );
  });
});

describe("RuleEditorDialog: actions", () => {
  it("appends renames, reorders and removes actions", async () => {
    const { user, onSave } = open(pdfRule());
    await user.click(button("Add action"));
    const second = group("Action 2");
    expect(within(second).getByRole("combobox", { name: "Action" })).toHaveTextContent("Rename file");
    expect(within(second).getByRole("textbox", { name: "Filename template" })).toHaveValue("{name:snake}{ext}");
    expect(
      screen.getByText(
        "{name}, {name:lower}, {name:upper}, {name:snake}, {name:kebab}, {ext}, {year}, {month}, {day}. {ext} includes the dot; dates use the file's last-modified date.",
      ),
    ).toBeInTheDocument();
    expect(button("Move action 2 down")).toBeDisabled();
    await user.click(button("Move action 2 up"));
    expect(within(group("Action 1")).getByRole("combobox", { name: "Action" })).toHaveTextContent("Rename file");
    await user.click(button("Save rule"));
    expect(onSave.mock.calls[0][0].actions).toEqual([
      { kind: "rename", template: "{name:snake}{ext}" },
      { kind: "move", destination: "/home/ada/Documents/PDF" },
    ]);
    await user.click(button("Remove action 1"));
    expect(within(group("Action 1")).getByRole("combobox", { name: "Action" })).toHaveTextContent("Move file");
    expect(button("Remove action 1")).toBeDisabled();
  });

  it("allows the Trash only last, and nothing after it", async () => {
    const { user } = open(pdfRule());
    await user.click(button("Add action"));
    await choose(user, within(group("Action 2")).getByRole("combobox", { name: "Action" }), "Send to Trash");
    expect(within(group("Action 2")).getByText("Uses the OS Trash / Recycle Bin. Never permanently deletes.")).toBeInTheDocument();
    expect(button("Add action")).toBeDisabled();
    expect(button("Save rule")).toBeEnabled();

    await user.click(button("Move action 2 up"));
    expect(button("Add action")).toBeEnabled();
    expect(button("Save rule")).toBeDisabled();
    expect(button("Preview")).toBeDisabled();
    expect(await tooltipOf(user, "Save rule")).toBe("Trash must be the final action.");
  });

  it("stops adding at eight actions", async () => {
    const actions = Array.from({ length: 7 }, () => ({ kind: "copy" as const, destination: "/backup" }));
    const { user } = open(pdfRule({ actions }));
    await user.click(button("Add action"));
    expect(screen.getAllByRole("group", { name: /^Action / })).toHaveLength(8);
    expect(button("Add action")).toBeDisabled();
  });

  it("opens the chooser at the destination; a cancel changes nothing and a failure shows in the dialog", async () => {
    const { user, fake } = open(pdfRule());
    fake.on("dialog_open", () => null);
    await user.click(button("Choose destination 1"));
    await waitFor(() => expect(fake.sent).toHaveLength(1));
    expect(fake.sent[0].args.defaultPath).toBe("/home/ada/Documents/PDF");
    expect(within(group("Action 1")).getByRole("textbox", { name: "Destination folder" })).toHaveValue(
      "/home/ada/Documents/PDF",
    );
    fake.on("dialog_open", () => ["/a", "/b"]);
    await user.click(button("Choose destination 1"));
    expect(await screen.findByText("Choose one folder at a time.")).toBeInTheDocument();
  });
});

describe("RuleEditorDialog: an existing rule", () => {
  it("previews the working copy as it stands, enabled flag included, and keeps the editor open", async () => {
    const { user, onPreview, onSave, onCancel } = open(pdfRule());
    expect(screen.getByRole("heading", { name: "Edit rule" })).toBeInTheDocument();
    await user.clear(screen.getByRole("textbox", { name: "Rule name" }));
    await user.type(screen.getByRole("textbox", { name: "Rule name" }), "PDF papers");
    await user.click(button("Preview"));
    expect(onPreview).toHaveBeenCalledWith({ ...pdfRule(), name: "PDF papers" });
    expect(onSave).not.toHaveBeenCalled();
    expect(onCancel).not.toHaveBeenCalled();
    await user.click(button("Save rule"));
    expect(onSave).toHaveBeenCalledWith({ ...pdfRule(), name: "PDF papers", enabled: false });
  });

  it("shows the given error, and while controls are disabled only its buttons stop", async () => {
    const { user, onCancel } = open(pdfRule(), { busy: true, error: "Rule names must contain between 1 and 120 bytes." });
    expect(screen.getByText("Rule names must contain between 1 and 120 bytes.")).toBeInTheDocument();
    for (const name of ["Close rule editor", "Preview", "Cancel", "Save rule"]) expect(button(name)).toBeDisabled();
    await user.keyboard("{Escape}");
    expect(onCancel).not.toHaveBeenCalled();
    expect(button("Add condition")).toBeEnabled();
    expect(button("Add action")).toBeEnabled();
    await user.type(screen.getByRole("textbox", { name: "Rule name" }), "!");
    expect(screen.getByRole("textbox", { name: "Rule name" })).toHaveValue("File PDFs!");
  });

  it("closes by Cancel, the close button and Escape while controls are enabled", async () => {
    const { user, onCancel } = open(pdfRule());
    await user.click(button("Cancel"));
    await user.click(button("Close rule editor"));
    await user.keyboard("{Escape}");
    expect(onCancel).toHaveBeenCalledTimes(3);
  });

  it("takes only the listed match modes and collision policies", async () => {
    const { user, onSave } = open(pdfRule());
    await choose(user, screen.getByRole("combobox", { name: "Condition matching" }), "Any condition");
    await choose(user, screen.getByRole("combobox", { name: "If a destination file already exists" }), "Keep both using a numbered filename");
    await user.click(button("Save rule"));
    expect(onSave.mock.calls[0][0]).toMatchObject({ matchMode: "any", collision: "keepBoth" });
  });
});
