import { bridgeTransport, type Transport } from "./transport";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title: string;
  directory: boolean;
  multiple: boolean;
  filters: DialogFilter[];
  defaultPath: string | null;
}

/** The native choosers. Each resolves with null when the user cancelled the dialog. */
export interface Choosers {
  chooseFolder(startPath?: string | null): Promise<string | null>;
  chooseRulesFile(): Promise<string | null>;
  chooseExportPath(now?: Date): Promise<string | null>;
}

const RULES_FILTER: DialogFilter = { name: "Quorrel rules", extensions: ["json"] };

/** "quorrel-rules-" and the UTC time with milliseconds, "." and ":" made "-", then ".json". */
export function exportFileName(now: Date): string {
  return `quorrel-rules-${now.toISOString().replace(/[.:]/g, "-")}.json`;
}

/** One chosen path, null for a cancelled dialog; several paths fail with the given message. */
function single(answer: unknown, several: string): string | null {
  if (answer === null || answer === undefined) return null;
  if (Array.isArray(answer)) {
    if (answer.length === 0) return null;
    if (answer.length > 1) throw new Error(several);
    return String(answer[0]);
  }
  return String(answer);
}

export function createChoosers(transport: Transport): Choosers {
  const open = (options: OpenDialogOptions) => transport("dialog_open", { ...options });
  return {
    async chooseFolder(startPath) {
      const answer = await open({
        title: "Choose a folder",
        directory: true,
        multiple: false,
        filters: [],
        defaultPath: startPath ? startPath : null,
      });
      return single(answer, "Choose one folder at a time.");
    },
    async chooseRulesFile() {
      const answer = await open({
        title: "Import Quorrel rules",
        directory: false,
        multiple: false,
        filters: [RULES_FILTER],
        defaultPath: null,
      });
      return single(answer, "Choose one rule export at a time.");
    },
    async chooseExportPath(now = new Date()) {
      const answer = await transport("dialog_save", {
        title: "Export Quorrel rules",
        filters: [RULES_FILTER],
        defaultPath: exportFileName(now),
      });
      return single(answer, "Choose one rule export at a time.");
    },
  };
}

export const choosers: Choosers = createChoosers(bridgeTransport);
