import { bridgeTransport, type SendOptions, type Transport } from "./transport";
import type { Config, Preview, Rule, RuleBundle, RunSummary, Snapshot } from "./types";

/** The backend client: one method per command of the shell. */
export interface Api {
  /** Reads the snapshot; the polling passes `{ waitForChange: true }` (see `SendOptions`). */
  snapshot(options?: SendOptions): Promise<Snapshot>;
  save(config: Config, generation: number): Promise<void>;
  preview(rule: Rule): Promise<Preview>;
  discardPreview(token: string): Promise<void>;
  run(token: string): Promise<RunSummary>;
  export(path: string): Promise<void>;
  readImport(path: string): Promise<RuleBundle>;
  import(bundle: RuleBundle, replace: boolean, generation: number): Promise<void>;
  setStartup(enabled: boolean): Promise<void>;
  clearActivity(): Promise<void>;
  retryFailures(): Promise<void>;
}

export function createApi(transport: Transport): Api {
  const call = <T>(command: string, args: Record<string, unknown> = {}, options?: SendOptions) =>
    transport(command, args, options) as Promise<T>;
  const none = async (command: string, args: Record<string, unknown> = {}) => {
    await transport(command, args);
  };
  return {
    snapshot: (options) => call<Snapshot>("get_snapshot", {}, options),
    save: (config, generation) => none("save_config", { config, generation }),
    preview: (rule) => call<Preview>("preview_rule", { rule }),
    discardPreview: (token) => none("discard_preview", { token }),
    run: (token) => call<RunSummary>("run_preview", { token }),
    export: (path) => none("export_rules", { path }),
    readImport: (path) => call<RuleBundle>("read_import", { path }),
    import: (bundle, replace, generation) => none("import_rules", { bundle, replace, generation }),
    setStartup: (enabled) => none("set_startup", { enabled }),
    clearActivity: () => none("clear_activity"),
    retryFailures: () => none("retry_failures"),
  };
}

export const api: Api = createApi(bridgeTransport);
