import type { Config, Folder, FolderEditSession, Rule, RuleBundle, Snapshot } from "../api/types";
import { counted, deepCopy, newId } from "../common/text";

/** A folder that is not configured yet: a new id and nothing else filled in. */
export function newFolder(): Folder {
  return { id: newId(), name: "", path: "", recursive: false };
}

/** The session a folder editor opens with, or null without a snapshot. */
export function folderEditSessionFor(snapshot: Snapshot | null, folder: Folder | null): FolderEditSession | null {
  if (snapshot === null) return null;
  return {
    folder: folder ? deepCopy(folder) : newFolder(),
    config: deepCopy(snapshot.config),
    generation: snapshot.generation,
    existing: folder !== null,
  };
}

/** The session's configuration with the folder replaced in place (existing) or appended (new). */
export function configWithSavedFolder(session: FolderEditSession, folder: Folder): Config {
  const copy = deepCopy(session.config);
  const saved = deepCopy(folder);
  const index = copy.folders.findIndex((existing) => existing.id === folder.id);
  if (session.existing && index !== -1) copy.folders[index] = saved;
  else copy.folders.push(saved);
  return copy;
}

/** The configuration without the folder and without every rule of it. */
export function withoutFolder(config: Config, folderId: string): Config {
  const copy = deepCopy(config);
  copy.folders = copy.folders.filter((folder) => folder.id !== folderId);
  copy.rules = copy.rules.filter((rule) => rule.folderId !== folderId);
  return copy;
}

export function removeFolderText(config: Config, folderId: string): string {
  const count = config.rules.filter((rule) => rule.folderId === folderId).length;
  return (
    `This removes the watched-folder entry and its ${counted(count, "rule", "rules")}. ` +
    "The actual folder and every file inside it stay untouched."
  );
}

/** Every destination of a move or copy action of the bundle, in rule and action order, each text once. */
export function bundleDestinations(bundle: RuleBundle): string[] {
  const seen = new Set<string>();
  for (const rule of bundle.rules)
    for (const action of rule.actions)
      if (action.kind === "move" || action.kind === "copy") seen.add(action.destination);
  return [...seen];
}

/** Where each bundle folder starts: at its own path. */
export function initialFolderMapping(bundle: RuleBundle): Record<string, string> {
  return Object.fromEntries(bundle.folders.map((folder) => [folder.id, folder.path]));
}

/** Where each destination starts: at itself. */
export function initialDestinationMapping(bundle: RuleBundle): Record<string, string> {
  return Object.fromEntries(bundleDestinations(bundle).map((destination) => [destination, destination]));
}

/**
 * The bundle as the import sends it: folder paths and move or copy destinations mapped (as typed, not
 * trimmed), every rule disabled, and every other member as read.
 */
export function mappedBundle(
  bundle: RuleBundle,
  folderMapping: Record<string, string>,
  destinationMapping: Record<string, string>,
): RuleBundle {
  const copy = deepCopy(bundle);
  for (const folder of copy.folders) {
    if (Object.hasOwn(folderMapping, folder.id)) folder.path = folderMapping[folder.id];
  }
  copy.rules = copy.rules.map((rule): Rule => {
    rule.enabled = false;
    for (const action of rule.actions) {
      if ((action.kind === "move" || action.kind === "copy") && Object.hasOwn(destinationMapping, action.destination))
        action.destination = destinationMapping[action.destination];
    }
    return rule;
  });
  return copy;
}

export function importSummaryText(bundle: RuleBundle): string {
  return (
    `${counted(bundle.rules.length, "rule", "rules")} across ${counted(bundle.folders.length, "folder", "folders")}. ` +
    "Review every path, especially when switching computers or operating systems."
  );
}
