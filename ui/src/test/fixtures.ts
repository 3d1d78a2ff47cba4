import type { Config, Folder, Rule, Snapshot } from "../api/types";

export const downloads: Folder = {
  id: "f0000000-0000-4000-8000-000000000001",
  name: "Downloads",
  path: "/home/ada/Downloads",
  recursive: false,
};

export const screenshots: Folder = {
  id: "f0000000-0000-4000-8000-000000000002",
  name: "Screenshots",
  path: "/home/ada/Pictures/Screenshots",
  recursive: true,
};

export function pdfRule(overrides: Partial<Rule> = {}): Rule {
  return {
    id: "r0000000-0000-4000-8000-000000000001",
    folderId: downloads.id,
    name: "File PDFs",
    enabled: true,
    matchMode: "all",
    conditions: [{ field: "extension", value: "pdf" }],
    actions: [{ kind: "move", destination: "/home/ada/Documents/PDF" }],
    collision: "skip",
    ...overrides,
  };
}

export function config(overrides: Partial<Config> = {}): Config {
  return {
    schemaVersion: 1,
    folders: [downloads],
    rules: [pdfRule()],
    paused: false,
    theme: "light",
    ...overrides,
  };
}

export function snapshot(overrides: Partial<Snapshot> = {}): Snapshot {
  return {
    config: config(),
    generation: 7,
    status: { state: "watching", lastScan: "2026-01-31T09:05:07.042+00:00", issues: [], nativeWatches: 1 },
    activity: [],
    processedCount: 3,
    profile: "/home/ada/.local/share/com.brisvane.quorrel",
    isolated: false,
    startup: { enabled: false, available: true, message: null },
    ...overrides,
  };
}
