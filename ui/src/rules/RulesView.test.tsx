import { screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Config, Rule } from "../api/types";
import { deferred } from "../test/fakeTransport";
import { config, downloads, pdfRule, screenshots, snapshot } from "../test/fixtures";
import { onlyChange, renderApp } from "../test/renderApp";

const GENERATION_MESSAGE = "Configuration changed elsewhere. Refresh and review before saving or running.";

const shotsRule = pdfRule({
  id: "r0000000-0000-4000-8000-000000000002",
  folderId: screenshots.id,
  name: "Old screenshots",
  enabled: false,
  matchMode: "any",
  conditions: [
    { field: "name", operator: "startsWith", value: "Screenshot", caseSensitive: false },
    { field: "modifiedAge", operator: "greaterThan", value: 30 },
  ],
  actions: [{ kind: "trash" }],
});

const archiveRule = pdfRule({
  id: "r0000000-0000-4000-8000-000000000003",
  name: "Archive big files",
  conditions: [{ field: "size", operator: "greaterThan", value: 1000000 }],
  actions: [
    { kind: "copy", destination: "/home/ada/Archive" },
    { kind: "rename", template: "{name:snake}{ext}" },
  ],
});

function threeRules(): Config {
  return config({ folders: [downloads, screenshots], rules: [pdfRule(), shotsRule, archiveRule] });
}

/** The configuration sent by the only change, checked to be sent under the snapshot's generation. */
function sentConfig(fake: Parameters<typeof onlyChange>[0]): Config {
  const change = onlyChange(fake);
  expect(change.command).toBe("save_config");
  expect(change.args.generation).toBe(7);
  return change.args.config as Config;
}

/** The config as JSON text, so member order counts in a comparison. */
const text = (value: unknown) => JSON.stringify(value);

describe("the rules view", () => {
  it("shows the counters, one card per rule in priority order, and their summaries", async () => {
    await renderApp(snapshot({ config: threeRules(), processedCount: 12 }));
    const counter = (name: string) => screen.getByRole("group", { name });
    expect(within(counter("Watched folders")).getByText("2")).toBeInTheDocument();
    expect(within(counter("Enabled rules")).getByText("2")).toBeInTheDocument();
    expect(within(counter("Enabled rules")).getByText("Ready for incoming files")).toBeInTheDocument();
    expect(within(counter("Files handled")).getByText("12")).toBeInTheDocument();

    const cards = screen.getAllByRole("article");
    expect(cards.map((card) => card.getAttribute("aria-label"))).toEqual([
      "File PDFs",
      "Old screenshots",
      "Archive big files",
    ]);
    const shots = within(cards[1]);
    expect(shots.getByText("Disabled")).toBeInTheDocument();
    expect(shots.getByText("Screenshots · Any conditions")).toBeInTheDocument();
    expect(shots.getByText('Name starts with "Screenshot"')).toBeInTheDocument();
    expect(shots.getByText("Modified over 30 days ago")).toBeInTheDocument();
    expect(shots.getByText("Send to Trash / Recycle Bin")).toBeInTheDocument();
    const archive = within(cards[2]);
    expect(archive.getByText("Size > 0.95367431640625 MiB")).toBeInTheDocument();
    // The actions are joined by two spaces, an arrow and two spaces.
    const actions = "Copy to Archive  →  Rename to {name:snake}{ext}";
    expect(archive.getByText((_content, element) => element?.textContent === actions)).toBeInTheDocument();
    expect(within(cards[0]).queryByText("Disabled")).not.toBeInTheDocument();

    // Only the first rule of the whole list cannot go up, only the last cannot go down.
    expect(within(cards[0]).getByRole("button", { name: "Move File PDFs up" })).toBeDisabled();
    expect(within(cards[0]).getByRole("button", { name: "Move File PDFs down" })).toBeEnabled();
    expect(archive.getByRole("button", { name: "Move Archive big files down" })).toBeDisabled();
    expect(screen.getByText("Rules run from top to bottom. The first matching enabled rule handles each file.")).toBeInTheDocument();
  });

  it("says when watching is paused", async () => {
    await renderApp(snapshot({ config: config({ paused: true }) }));
    expect(screen.getByText("Automatic processing is paused")).toBeInTheDocument();
  });

  it("searches names and summaries ignoring case, and tells when nothing matches", async () => {
    const { user } = await renderApp(snapshot({ config: threeRules() }));
    const search = screen.getByRole("textbox", { name: "Search rules" });
    await user.type(search, "PDF");
    expect(screen.getAllByRole("article").map((card) => card.getAttribute("aria-label"))).toEqual(["File PDFs"]);
    await user.clear(search);
    await user.type(search, "archive");
    expect(screen.getAllByRole("article").map((card) => card.getAttribute("aria-label"))).toEqual([
      "Archive big files",
    ]);
    await user.type(search, "zzz");
    expect(screen.getByText("No rules match that search")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Create your first rule" })).not.toBeInTheDocument();
  });

  it("shows one folder's rules with its header, and clears the search when picking a folder", async () => {
    const { user } = await renderApp(snapshot({ config: threeRules() }));
    await user.type(screen.getByRole("textbox", { name: "Search rules" }), "pdf");
    await user.click(screen.getByRole("button", { name: "Screenshots" }));
    expect(screen.getByRole("heading", { name: "Screenshots" })).toBeInTheDocument();
    expect(within(screen.getByRole("main")).getByText("/home/ada/Pictures/Screenshots")).toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: "Search rules" })).toHaveValue("");
    expect(screen.getAllByRole("article").map((card) => card.getAttribute("aria-label"))).toEqual(["Old screenshots"]);
    await user.click(screen.getByRole("button", { name: /^All rules/ }));
    expect(screen.getByRole("heading", { name: "Your rules" })).toBeInTheDocument();
    expect(screen.getByText("Give every file a place. Let Quorrel take it from there.")).toBeInTheDocument();
  });

  it("offers the first folder, and then the first rule, when there is none", async () => {
    const { state, user } = await renderApp(snapshot({ config: config({ folders: [], rules: [] }) }));
    expect(screen.getByText("Start with one folder")).toBeInTheDocument();
    expect(screen.getByText("Add a folder to begin.", { exact: false })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Export" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "New rule" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Import" })).toBeEnabled();
    await user.click(screen.getByRole("button", { name: "Add your first folder" }));
    expect(await screen.findByRole("dialog", { name: "Choose where files arrive" })).toBeInTheDocument();

    state.current = snapshot({ config: config({ rules: [] }) });
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.getByText("A little rule goes a long way")).toBeInTheDocument(), {
      timeout: 4000,
    });
    expect(screen.getByRole("button", { name: "Create your first rule" })).toBeEnabled();
  });
});

describe("actions on rules", () => {
  it("disables a rule at once, without a question or a toast", async () => {
    const { fake, user } = await renderApp();
    fake.clear();
    await user.click(screen.getByRole("switch", { name: "Disable File PDFs" }));
    await waitFor(() => expect(fake.changes()).toHaveLength(1));
    expect(text(sentConfig(fake))).toBe(text(config({ rules: [pdfRule({ enabled: false })] })));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("asks before enabling a rule, and sends the configuration of the moment the switch was flipped", async () => {
    const disabled = config({ rules: [pdfRule({ enabled: false })] });
    const { fake, state, user } = await renderApp(snapshot({ config: disabled }));
    fake.clear();
    await user.click(screen.getByRole("switch", { name: "Enable File PDFs" }));
    const dialog = await screen.findByRole("dialog", { name: 'Enable "File PDFs"?' });
    expect(
      within(dialog).getByText(
        "This rule will process matching existing files as well as new arrivals after a stability check. " +
          "Preview the rule first if you have not reviewed its effects.",
      ),
    ).toBeInTheDocument();
    expect(fake.changes()).toEqual([]);

    // A newer snapshot arrives while the question is open; the answer still sends what was on screen.
    state.current = snapshot({ config: disabled, generation: 8 });
    await user.click(within(dialog).getByRole("button", { name: "Enable rule" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(text(sentConfig(fake))).toBe(text(config({ rules: [pdfRule({ enabled: true })] })));
  });

  it("shows a refused confirmed action in the confirmation and in the content area, exactly as sent", async () => {
    const { fake, user } = await renderApp();
    fake.on("save_config", () => {
      throw GENERATION_MESSAGE;
    });
    await user.click(screen.getByRole("button", { name: "Remove File PDFs" }));
    const dialog = await screen.findByRole("dialog", { name: 'Remove "File PDFs"?' });
    expect(
      within(dialog).getByText("Only this rule definition is removed. No files or action history will be deleted."),
    ).toBeInTheDocument();
    await user.click(within(dialog).getByRole("button", { name: "Remove rule" }));
    expect(await within(dialog).findByText(GENERATION_MESSAGE)).toBeInTheDocument();
    expect(screen.getAllByText(GENERATION_MESSAGE)).toHaveLength(2);
    expect(within(dialog).getByRole("button", { name: "Remove rule" })).toBeEnabled();

    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    // The content area keeps it until its close button.
    const alert = screen.getByText(GENERATION_MESSAGE).closest("[role=alert]") as HTMLElement;
    await user.click(within(alert).getByRole("button", { name: "Close" }));
    expect(screen.queryByText(GENERATION_MESSAGE)).not.toBeInTheDocument();
  });

  it("removes a rule once confirmed, keeping the others in order", async () => {
    const { fake, user } = await renderApp(snapshot({ config: threeRules() }));
    fake.clear();
    await user.click(screen.getByRole("button", { name: "Remove Old screenshots" }));
    await user.click(await screen.findByRole("button", { name: "Remove rule" }));
    await waitFor(() => expect(fake.changes()).toHaveLength(1));
    expect(text(sentConfig(fake))).toBe(text({ ...threeRules(), rules: [pdfRule(), archiveRule] }));
  });

  it("moves a rule within the whole list, even across folders in a folder view", async () => {
    const { fake, user } = await renderApp(snapshot({ config: threeRules() }));
    await user.click(screen.getByRole("button", { name: "Downloads" }));
    fake.clear();
    // In the Downloads view, Archive's upper neighbour is a Screenshots rule that is not shown.
    await user.click(screen.getByRole("button", { name: "Move Archive big files up" }));
    await waitFor(() => expect(fake.changes()).toHaveLength(1));
    expect(text(sentConfig(fake).rules.map((rule: Rule) => rule.name))).toBe(
      text(["File PDFs", "Archive big files", "Old screenshots"]),
    );
  });

  it("duplicates a rule disabled, under a new id, at the end", async () => {
    const { fake, user } = await renderApp(snapshot({ config: threeRules() }));
    fake.clear();
    await user.click(screen.getByRole("button", { name: "Duplicate File PDFs" }));
    await waitFor(() => expect(fake.changes()).toHaveLength(1));
    const sent = sentConfig(fake);
    expect(sent.rules).toHaveLength(4);
    const copy = sent.rules[3];
    expect(copy.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(text(copy)).toBe(text({ ...pdfRule(), id: copy.id, name: "File PDFs copy", enabled: false }));
    expect(text(sent.rules.slice(0, 3))).toBe(text(threeRules().rules));
  });

  it("pauses and resumes watching through the top bar", async () => {
    const { fake, state, user } = await renderApp();
    fake.clear();
    state.current = snapshot({ config: config({ paused: true }), status: { ...snapshot().status, state: "paused" } });
    await user.click(screen.getByRole("button", { name: "Pause watching" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Resume watching" })).toBeInTheDocument());
    expect(text(sentConfig(fake))).toBe(text(config({ paused: true })));
    expect(screen.getByText("Paused")).toBeInTheDocument();
  });

  it("disables every changing control while an action runs", async () => {
    const { fake, user } = await renderApp();
    const save = deferred<null>();
    fake.on("save_config", () => save.promise);
    await user.click(screen.getByRole("switch", { name: "Disable File PDFs" }));
    expect(await screen.findByRole("progressbar", { name: "Working" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "New rule" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Pause watching" })).toBeDisabled();
    save.resolve(null);
    await waitFor(() => expect(screen.getByRole("button", { name: "New rule" })).toBeEnabled());
    expect(screen.queryByRole("progressbar")).not.toBeInTheDocument();
  });
});
