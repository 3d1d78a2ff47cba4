import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { createApi } from "../api/api";
import type { Snapshot, ToastMessage } from "../api/types";
import { runAction } from "../common/runAction";
import { FakeTransport } from "../test/fakeTransport";
import { config, snapshot } from "../test/fixtures";
import { saveThemeWork, setStartupWork } from "./settingsActions";
import { SettingsView } from "./SettingsView";

/** The settings view wired as the page wires it: `runAction` over a fake backend, and a toast. */
function Harness({ fake, shown }: { fake: FakeTransport; shown: Snapshot }) {
  const api = createApi(fake.transport);
  const [busy, setBusy] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [toast, setToast] = useState<ToastMessage | null>(null);
  const frame = { setBusy, setActionError, refreshSnapshot: async () => void (await api.snapshot()) };
  return (
    <>
      <SettingsView
        snapshot={shown}
        controlsDisabled={busy}
        onStartupChange={(enabled) => void runAction(frame, setStartupWork(api, enabled, setToast))}
        onThemeChange={(theme) => void runAction(frame, saveThemeWork(api, shown, theme))}
        onExport={() => {}}
        onImport={() => {}}
      />
      {actionError && <p role="alert">{actionError}</p>}
      {toast && <p role="status">{`${toast.severity}: ${toast.message}`}</p>}
    </>
  );
}

describe("SettingsView", () => {
  it("saves the chosen theme into the snapshot's configuration, under its generation", async () => {
    const user = userEvent.setup();
    const fake = new FakeTransport();
    const shown = snapshot({ config: config({ theme: "light", paused: true }) });
    render(<Harness fake={fake} shown={shown} />);
    const select = screen.getByRole("combobox", { name: "Theme" });
    expect(select).toHaveTextContent("Light");
    await user.click(select);
    expect(screen.getAllByRole("option").map((option) => option.textContent)).toEqual([
      "Light",
      "Dark",
      "Follow system",
    ]);
    await user.click(screen.getByRole("option", { name: "Follow system" }));
    await waitFor(() => expect(fake.calls("get_snapshot")).toHaveLength(1));
    const [save] = fake.calls("save_config");
    expect(save.args).toEqual({ config: { ...shown.config, theme: "system" }, generation: 7 });
    expect(Object.keys(save.args.config as object)).toEqual(["schemaVersion", "folders", "rules", "paused", "theme"]);
    expect(shown.config.theme).toBe("light");
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("shows a refused theme change as the backend wrote it", async () => {
    const user = userEvent.setup();
    const stale = "Configuration changed elsewhere. Refresh and review before saving or running.";
    const fake = new FakeTransport().on("save_config", () => {
      throw stale;
    });
    render(<Harness fake={fake} shown={snapshot()} />);
    await user.click(screen.getByRole("combobox", { name: "Theme" }));
    await user.click(screen.getByRole("option", { name: "Dark" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(stale);
  });

  it.each([
    [false, true, "success: Quorrel will start hidden at login."],
    [true, false, "success: Login startup is disabled."],
  ])("switches login startup from %s to %s and says so", async (from, to, toast) => {
    const user = userEvent.setup();
    const fake = new FakeTransport();
    render(<Harness fake={fake} shown={snapshot({ startup: { enabled: from, available: true, message: null } })} />);
    const toggle = screen.getByRole("switch", { name: "Launch at login" });
    expect(toggle).toBeEnabled();
    if (from) expect(toggle).toBeChecked();
    else expect(toggle).not.toBeChecked();
    await user.click(toggle);
    expect(await screen.findByRole("status")).toHaveTextContent(toast);
    expect(fake.changes()).toEqual([{ command: "set_startup", args: { enabled: to } }]);
  });

  it("explains an isolated profile and offers no login switch there", () => {
    const why = "Login startup is unavailable for an isolated profile.";
    render(
      <Harness
        fake={new FakeTransport()}
        shown={snapshot({ isolated: true, startup: { enabled: false, available: false, message: why } })}
      />,
    );
    expect(screen.getByRole("switch", { name: "Launch at login" })).toBeDisabled();
    expect(screen.getByRole("alert")).toHaveTextContent(why);
  });

  it("shows where the profile lives and how the engine watches", () => {
    const { rerender } = render(<Harness fake={new FakeTransport()} shown={snapshot()} />);
    expect(screen.getByText("Local profile: /home/ada/.local/share/com.brisvane.quorrel")).toBeInTheDocument();
    const time = new Date("2026-01-31T09:05:07.042+00:00").toLocaleTimeString();
    expect(screen.getByText(`Native watches: 1. Last reconciliation: ${time}.`)).toBeInTheDocument();
    expect(
      screen.getByText(
        "Quorrel 0.2.3 · OCR, Finder tags, scripts, and archive actions are not part of this version.",
      ),
    ).toBeInTheDocument();
    rerender(
      <Harness
        fake={new FakeTransport()}
        shown={snapshot({ status: { state: "starting", lastScan: null, issues: [], nativeWatches: 0 } })}
      />,
    );
    expect(screen.getByText("Native watches: 0. Last reconciliation: starting.")).toBeInTheDocument();
  });

  it("offers export only with a folder, and both rule-file buttons only while controls are enabled", async () => {
    const user = userEvent.setup();
    const onExport = vi.fn();
    const onImport = vi.fn();
    const props = { onStartupChange: vi.fn(), onThemeChange: vi.fn(), onExport, onImport };
    const { rerender } = render(<SettingsView snapshot={snapshot()} controlsDisabled={false} {...props} />);
    await user.click(screen.getByRole("button", { name: "Export rules" }));
    await user.click(screen.getByRole("button", { name: "Import rules" }));
    expect(onExport).toHaveBeenCalledOnce();
    expect(onImport).toHaveBeenCalledOnce();

    rerender(
      <SettingsView snapshot={snapshot({ config: config({ folders: [], rules: [] }) })} controlsDisabled={false} {...props} />,
    );
    expect(screen.getByRole("button", { name: "Export rules" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Import rules" })).toBeEnabled();

    rerender(<SettingsView snapshot={snapshot()} controlsDisabled {...props} />);
    const card = screen.getByRole("heading", { name: "Your rules, anywhere" }).closest(".MuiCard-root") as HTMLElement;
    expect(within(card).getByRole("button", { name: "Export rules" })).toBeDisabled();
    expect(within(card).getByRole("button", { name: "Import rules" })).toBeDisabled();
    expect(screen.getByRole("switch", { name: "Launch at login" })).toBeDisabled();
    expect(screen.getByRole("combobox", { name: "Theme" })).toHaveAttribute("aria-disabled", "true");
  });
});
