import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { createApi } from "../api/api";
import type { ActivityEntry, Confirmation, ToastMessage } from "../api/types";
import { ConfirmDialog } from "../common/ConfirmDialog";
import { runAction } from "../common/runAction";
import { FakeTransport } from "../test/fakeTransport";
import { snapshot } from "../test/fixtures";
import { clearConfirmation, retryConfirmation } from "./activityActions";
import { ActivityView } from "./ActivityView";

const entries: ActivityEntry[] = [
  {
    id: 3,
    timestamp: "2026-01-31T09:05:07.042+00:00",
    ruleName: "File PDFs",
    source: "/home/ada/Downloads/report.pdf",
    outcome: "success",
    message: "2 actions completed.",
    destinations: ["/home/ada/Documents/PDF/report.pdf", "/home/ada/Backup/report.pdf"],
  },
  {
    id: 2,
    timestamp: "2026-01-31T09:04:00+00:00",
    ruleName: "File PDFs",
    source: "/home/ada/Downloads/locked.pdf",
    outcome: "error",
    message: "Cannot read /home/ada/Downloads/locked.pdf: Permission denied",
    destinations: [],
  },
  {
    id: 1,
    timestamp: "2026-01-31T09:03:00+00:00",
    ruleName: "Old screenshots",
    source: "/home/ada/Downloads/clash.png",
    outcome: "skipped",
    message: "A file named clash.png already exists.",
    destinations: [],
  },
];

/** The activity view in the frame it lives in: the confirmation, `runAction` and a fake backend. */
function Harness({ fake, activity }: { fake: FakeTransport; activity: ActivityEntry[] }) {
  const api = createApi(fake.transport);
  const [busy, setBusy] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [toast, setToast] = useState<ToastMessage | null>(null);
  const frame = { setBusy, setActionError, refreshSnapshot: async () => void (await api.snapshot()) };
  return (
    <>
      <ActivityView
        activity={activity}
        controlsDisabled={busy}
        onRetryFailures={() => setConfirmation(retryConfirmation(api, { setConfirmation, setToast }))}
        onClear={() => setConfirmation(clearConfirmation(api, { setConfirmation }))}
      />
      <ConfirmDialog
        confirmation={confirmation}
        busy={busy}
        error={actionError}
        onCancel={() => setConfirmation(null)}
        onConfirm={(open) => void runAction(frame, open.action)}
      />
      {toast && <p role="status">{`${toast.severity}: ${toast.message}`}</p>}
    </>
  );
}

const CAPTION =
  "Showing up to 200 of the latest 1,000 activity entries. Activity is not a file backup or an Undo system.";

describe("ActivityView", () => {
  it("lists each entry with its file, rule, destinations, message, result and time", () => {
    render(<Harness fake={new FakeTransport()} activity={entries} />);
    expect(screen.getByRole("heading", { name: "A clear paper trail" })).toBeInTheDocument();
    const table = screen.getByRole("table", { name: "Activity" });
    expect(within(table).getAllByRole("columnheader").map((cell) => cell.textContent)).toEqual([
      "File / rule",
      "Result",
      "When",
    ]);
    const rows = within(table).getAllByRole("row").slice(1);
    expect(rows).toHaveLength(3);

    expect(within(rows[0]).getByText("report.pdf")).toBeInTheDocument();
    expect(within(rows[0]).getByText("/home/ada/Downloads/report.pdf")).toBeInTheDocument();
    expect(within(rows[0]).getAllByText(/^To: /).map((line) => line.textContent)).toEqual([
      "To: /home/ada/Documents/PDF/report.pdf",
      "To: /home/ada/Backup/report.pdf",
    ]);
    expect(within(rows[0]).getByText("Completed")).toBeInTheDocument();
    expect(
      within(rows[0]).getByText(new Date("2026-01-31T09:05:07.042+00:00").toLocaleString()),
    ).toBeInTheDocument();

    expect(within(rows[1]).queryByText(/^To: /)).toBeNull();
    expect(within(rows[1]).getByText("Failed")).toBeInTheDocument();
    expect(within(rows[1]).getByText("Cannot read /home/ada/Downloads/locked.pdf: Permission denied")).toHaveStyle({
      color: "rgb(211, 47, 47)",
    });
    expect(within(rows[2]).getByText("A file named clash.png already exists.")).not.toHaveStyle({
      color: "rgb(211, 47, 47)",
    });
    expect(within(rows[2]).getByText("Skipped").closest(".MuiChip-root")).toHaveClass("MuiChip-colorWarning");
    expect(within(rows[2]).getByText("Old screenshots")).toBeInTheDocument();
    expect(screen.getByText(CAPTION)).toBeInTheDocument();
  });

  it("shows the empty card and offers no clearing without entries", () => {
    render(<Harness fake={new FakeTransport()} activity={[]} />);
    expect(screen.queryByRole("table")).toBeNull();
    expect(screen.getByRole("heading", { name: "Nothing filed yet" })).toBeInTheDocument();
    expect(
      screen.getByText("Completed, skipped, and failed actions will appear here. Previews do not change files."),
    ).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Clear" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Retry failures" })).toBeEnabled();
    expect(screen.getByText(CAPTION)).toBeInTheDocument();
  });

  it("disables both buttons while controls are disabled", () => {
    render(<ActivityView activity={entries} controlsDisabled onRetryFailures={() => {}} onClear={() => {}} />);
    expect(screen.getByRole("button", { name: "Retry failures" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Clear" })).toBeDisabled();
  });

  it("retries failures after confirmation and says so", async () => {
    const user = userEvent.setup();
    const fake = new FakeTransport().on("get_snapshot", () => snapshot());
    render(<Harness fake={fake} activity={entries} />);
    await user.click(screen.getByRole("button", { name: "Retry failures" }));
    const dialog = screen.getByRole("dialog", { name: "Retry failed and skipped files?" });
    expect(
      within(dialog).getByText(
        "Enabled rules will retry failed or skipped files and resume saved remaining actions. Completed actions will not be repeated. Interrupted actions with an uncertain outcome require manual inspection.",
      ),
    ).toBeInTheDocument();
    expect(fake.sent).toEqual([]);
    await user.click(within(dialog).getByRole("button", { name: "Retry files" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.sent.map((call) => call.command)).toEqual(["retry_failures", "get_snapshot"]);
    expect(screen.getByRole("status")).toHaveTextContent("info: Failed and skipped files can be reconsidered.");
  });

  it("clears the log after confirmation; a refusal keeps the question open with the backend's text", async () => {
    const user = userEvent.setup();
    const fake = new FakeTransport().on("clear_activity", () => {
      throw "database is locked";
    });
    render(<Harness fake={fake} activity={entries} />);
    await user.click(screen.getByRole("button", { name: "Clear" }));
    const dialog = screen.getByRole("dialog", { name: "Clear activity?" });
    expect(
      within(dialog).getByText(
        "Only the visible activity log is cleared. Files and duplicate-processing protection are preserved.",
      ),
    ).toBeInTheDocument();
    await user.click(within(dialog).getByRole("button", { name: "Clear activity" }));
    expect(await within(dialog).findByText("database is locked")).toBeInTheDocument();
    expect(fake.sent.map((call) => call.command)).toEqual(["clear_activity"]);

    fake.on("clear_activity", () => null);
    await user.click(within(dialog).getByRole("button", { name: "Clear activity" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.sent.map((call) => call.command)).toEqual(["clear_activity", "clear_activity", "get_snapshot"]);
    expect(screen.queryByRole("status")).toBeNull();
  });
});
