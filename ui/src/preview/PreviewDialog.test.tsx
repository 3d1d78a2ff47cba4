import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { PlannedStep, Preview, PreviewEntry } from "../api/types";
import { PreviewDialog } from "./PreviewDialog";

const move = (source: string, noOp = false): PlannedStep => ({
  kind: "move",
  source,
  destination: "/home/ada/Documents/PDF/" + source.split("/").pop(),
  noOp,
});

function entry(overrides: Partial<PreviewEntry> = {}): PreviewEntry {
  const source = overrides.source ?? "/home/ada/Downloads/report.pdf";
  return {
    source,
    bytes: 1536,
    steps: [move(source)],
    blocked: null,
    previouslyProcessed: false,
    resuming: false,
    ...overrides,
  };
}

function preview(entries: PreviewEntry[], overrides: Partial<Preview> = {}): Preview {
  return { token: "tok-1", ruleName: "File PDFs", entries, truncated: false, omittedEntries: 0, ...overrides };
}

function show(shown: Preview, props: Partial<Parameters<typeof PreviewDialog>[0]> = {}) {
  const onClose = vi.fn();
  const onRun = vi.fn();
  render(<PreviewDialog preview={shown} busy={false} error={null} onClose={onClose} onRun={onRun} {...props} />);
  return { onClose, onRun, dialog: screen.getByRole("dialog", { name: "Preview: File PDFs" }) };
}

const INFO = (count: string) =>
  `Nothing has changed. ${count} planned changes. Approval expires after five minutes; changed files or targets will be refused.`;

describe("PreviewDialog counts", () => {
  it("shows an empty preview with nothing to run", () => {
    const { dialog } = show(preview([]));
    expect(within(dialog).getByText(INFO("0 files have"))).toBeInTheDocument();
    expect(
      within(dialog).getByText("No matching files right now. This preview only inspects the selected folder."),
    ).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: "Run 0 planned changes" })).toBeDisabled();
    expect(within(dialog).getByRole("button", { name: "Close preview" })).toBeEnabled();
  });

  it("counts one runnable entry in the singular", () => {
    const { dialog, onRun } = show(preview([entry()]));
    expect(within(dialog).getByText(INFO("1 file has"))).toBeInTheDocument();
    const run = within(dialog).getByRole("button", { name: "Run 1 planned change" });
    expect(run).toBeEnabled();
    run.click();
    expect(onRun).toHaveBeenCalledOnce();
  });

  it("counts only entries with work: resuming ones always, handled, blocked and no-op ones never", () => {
    show(
      preview([
        entry({ source: "/d/a.pdf" }),
        entry({ source: "/d/resume.pdf", resuming: true, steps: [move("/d/resume.pdf", true)] }),
        entry({ source: "/d/done.pdf", previouslyProcessed: true }),
        entry({ source: "/d/clash.pdf", blocked: "A file named clash.pdf already exists" }),
        entry({ source: "/d/same.pdf", steps: [move("/d/same.pdf", true)] }),
        entry({ source: "/d/empty.pdf", steps: [] }),
      ]),
    );
    expect(screen.getByText(INFO("2 files have"))).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Run 2 planned changes" })).toBeEnabled();
  });
});

describe("PreviewDialog entries", () => {
  it("labels each entry by its state and lists the steps of those not handled", () => {
    show(
      preview([
        entry({
          source: "/d/a.pdf",
          bytes: 1536,
          steps: [
            { kind: "rename", source: "/d/a.pdf", destination: "/d/a_b.pdf", noOp: false },
            { kind: "copy", source: "/d/a_b.pdf", destination: "/d/a_b.pdf", noOp: true },
            { kind: "trash", source: "/d/a_b.pdf", destination: null, noOp: false },
          ],
        }),
        entry({ source: "/d/done.pdf", previouslyProcessed: true, blocked: "also blocked" }),
        entry({ source: "/d/clash.pdf", blocked: "A file named clash.pdf already exists" }),
        entry({ source: "/d/same.pdf", steps: [] }),
        entry({ source: "/d/resume.pdf", resuming: true }),
      ]),
    );
    const cards = screen.getAllByRole("article");
    expect(cards.map((card) => card.getAttribute("aria-label"))).toEqual([
      "a.pdf",
      "done.pdf",
      "clash.pdf",
      "same.pdf",
      "resume.pdf",
    ]);
    expect(within(cards[0]).getByText("a.pdf")).toBeInTheDocument();
    expect(within(cards[0]).getByText("/d/a.pdf")).toBeInTheDocument();
    expect(within(cards[0]).getByText("1.5 KiB")).toBeInTheDocument();
    expect(within(cards[0]).getByText("1. Rename to /d/a_b.pdf")).toBeInTheDocument();
    expect(within(cards[0]).getByText("2. No change")).toBeInTheDocument();
    expect(within(cards[0]).getByText("3. Send to OS Trash / Recycle Bin")).toBeInTheDocument();

    expect(within(cards[1]).getByText("Already handled")).toBeInTheDocument();
    expect(within(cards[1]).queryByText(/^1\. /)).toBeNull();
    expect(within(cards[1]).queryByText("also blocked")).toBeNull();

    expect(within(cards[2]).getByText("Blocked")).toBeInTheDocument();
    expect(within(cards[2]).getByText("A file named clash.pdf already exists")).toBeInTheDocument();
    expect(within(cards[2]).getByText("1. Move to /home/ada/Documents/PDF/clash.pdf")).toBeInTheDocument();

    expect(within(cards[3]).getByText("No change")).toBeInTheDocument();
    expect(
      within(cards[4]).getByText("Resume remaining actions. Completed actions will not be repeated."),
    ).toBeInTheDocument();
  });

  it("warns of a trash run only when a runnable entry trashes", () => {
    const trash = (source: string): PlannedStep => ({ kind: "trash", source, destination: null, noOp: false });
    const warning =
      "This run will send matching files to the OS Trash / Recycle Bin. Review the list carefully. No permanent deletion is used.";
    show(preview([entry({ source: "/d/x.pdf", steps: [trash("/d/x.pdf")], previouslyProcessed: true }), entry()]));
    expect(screen.queryByText(warning)).toBeNull();
    expect(screen.getByRole("button", { name: "Run 1 planned change" })).toHaveClass("MuiButton-containedPrimary");
  });

  it("colours the run button as a warning for a trash run", () => {
    show(preview([entry({ steps: [{ kind: "trash", source: "/d/x", destination: null, noOp: false }] })]));
    expect(
      screen.getByText(
        "This run will send matching files to the OS Trash / Recycle Bin. Review the list carefully. No permanent deletion is used.",
      ),
    ).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Run 1 planned change" })).toHaveClass("MuiButton-containedWarning");
  });

  it("warns of a truncated preview and of omitted entries", () => {
    show(preview([entry()], { truncated: true, omittedEntries: 4 }));
    expect(
      screen.getByText(
        "This preview includes the first 250 runnable matches. Run this batch, then preview again for the next batch.",
      ),
    ).toBeInTheDocument();
    expect(
      screen.getByText(
        "4 additional blocked or unchanged files are omitted. They do not prevent running the planned changes. Resolve conflicts and preview again to reconsider them.",
      ),
    ).toBeInTheDocument();
  });
});

describe("PreviewDialog controls", () => {
  it("shows the error and keeps everything shut while controls are disabled", async () => {
    const user = userEvent.setup();
    const { onClose, dialog } = show(preview([entry()]), { busy: true, error: "Preview expired. Preview again." });
    expect(within(dialog).getByText("Preview expired. Preview again.")).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: "Close preview" })).toBeDisabled();
    expect(within(dialog).getByRole("button", { name: "Run 1 planned change" })).toBeDisabled();
    await user.keyboard("{Escape}");
    expect(onClose).not.toHaveBeenCalled();
  });

  it("closes by the button and by Escape while controls are enabled", async () => {
    const user = userEvent.setup();
    const { onClose } = show(preview([entry()]));
    await user.click(screen.getByRole("button", { name: "Close preview" }));
    await user.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
