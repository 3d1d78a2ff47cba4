import { describe, expect, it } from "vitest";
import type { EngineStatus } from "../api/types";
import { statusColour, statusLabel } from "./StatusChip";

const status = (state: string, issues: string[] = []): EngineStatus => ({
  state,
  lastScan: null,
  issues,
  nativeWatches: 0,
});

describe("the status chip", () => {
  it.each<[string, EngineStatus, string | null, string, string]>([
    ["a lost connection first of all", status("error", ["x"]), "gone", "Disconnected", "warning"],
    ["a stopped engine", status("error", ["Quorrel engine stopped: boom"]), null, "Engine stopped", "warning"],
    ["an issue over any other state", status("watching", ["Cannot watch /a"]), null, "Needs attention", "warning"],
    ["an issue while paused", status("paused", ["Cannot watch /a"]), null, "Needs attention", "warning"],
    ["paused", status("paused"), null, "Paused", "default"],
    ["working", status("working"), null, "Filing", "success"],
    ["watching", status("watching"), null, "Watching", "success"],
    ["starting", status("starting"), null, "Ready", "default"],
    ["idle", status("idle"), null, "Ready", "default"],
  ])("%s", (_name, engine, connectionError, label, colour) => {
    expect(statusLabel(engine, connectionError)).toBe(label);
    expect(statusColour(engine, connectionError)).toBe(colour);
  });
});
