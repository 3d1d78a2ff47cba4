// The records the page reads from and sends to the backend, in their JSON form. Member order in these
// declarations is the order the backend writes them; the page never adds or drops a member of a record
// it sends back, so objects are always copies of what was received.

export type TextOperator = "is" | "contains" | "startsWith" | "endsWith" | "matches";
export type NumberOperator = "greaterThan" | "lessThan";
export type MatchMode = "all" | "any";
export type CollisionPolicy = "skip" | "keepBoth";
export type ThemeMode = "light" | "dark" | "system";

export interface NameCondition {
  field: "name";
  operator: TextOperator;
  value: string;
  caseSensitive: boolean;
}

export interface ExtensionCondition {
  field: "extension";
  value: string;
}

export interface SizeCondition {
  field: "size";
  operator: NumberOperator;
  /** Bytes. */
  value: number;
}

export interface ModifiedAgeCondition {
  field: "modifiedAge";
  operator: NumberOperator;
  /** Days since the last modification; may be fractional. */
  value: number;
}

export type Condition = NameCondition | ExtensionCondition | SizeCondition | ModifiedAgeCondition;
export type ConditionField = Condition["field"];

export interface MoveAction {
  kind: "move";
  destination: string;
}

export interface CopyAction {
  kind: "copy";
  destination: string;
}

export interface RenameAction {
  kind: "rename";
  template: string;
}

export interface TrashAction {
  kind: "trash";
}

export type Action = MoveAction | CopyAction | RenameAction | TrashAction;
export type ActionKind = Action["kind"];

export interface Folder {
  id: string;
  name: string;
  path: string;
  recursive: boolean;
}

export interface Rule {
  id: string;
  folderId: string;
  name: string;
  enabled: boolean;
  matchMode: MatchMode;
  conditions: Condition[];
  actions: Action[];
  collision: CollisionPolicy;
}

export interface Config {
  schemaVersion: number;
  folders: Folder[];
  rules: Rule[];
  paused: boolean;
  theme: ThemeMode;
}

export type EngineState = "starting" | "idle" | "watching" | "working" | "paused" | "error" | string;

export interface EngineStatus {
  state: EngineState;
  lastScan: string | null;
  issues: string[];
  nativeWatches: number;
}

export type Outcome = "success" | "error" | "skipped" | string;

export interface ActivityEntry {
  id: number;
  timestamp: string;
  ruleName: string;
  source: string;
  outcome: Outcome;
  message: string;
  destinations: string[];
}

export interface StartupStatus {
  enabled: boolean;
  available: boolean;
  message: string | null;
}

export interface Snapshot {
  config: Config;
  generation: number;
  status: EngineStatus;
  activity: ActivityEntry[];
  processedCount: number;
  profile: string;
  isolated: boolean;
  startup: StartupStatus;
}

export interface PlannedStep {
  kind: ActionKind;
  source: string;
  destination: string | null;
  noOp: boolean;
}

export interface PreviewEntry {
  source: string;
  bytes: number;
  steps: PlannedStep[];
  blocked: string | null;
  previouslyProcessed: boolean;
  resuming: boolean;
}

export interface Preview {
  token: string;
  ruleName: string;
  entries: PreviewEntry[];
  truncated: boolean;
  omittedEntries: number;
}

export interface RunSummary {
  succeeded: number;
  skipped: number;
  failed: number;
}

export interface RuleBundle {
  format: string;
  schemaVersion: number;
  exportedAt: string;
  folders: Folder[];
  rules: Rule[];
}

/** An open rule editor: deep copies taken when it opened, and the generation of that moment. */
export interface RuleEditSession {
  rule: Rule;
  config: Config;
  generation: number;
}

/** An open folder editor: deep copies taken when it opened, and the generation of that moment. */
export interface FolderEditSession {
  folder: Folder;
  config: Config;
  generation: number;
  existing: boolean;
}

/** An open import dialog: the bundle as read, and the generation on screen when the import started. */
export interface ImportSession {
  bundle: RuleBundle;
  generation: number;
}

export interface Confirmation {
  title: string;
  text: string;
  label: string;
  dangerous: boolean;
  /** Does the work; on success it closes the confirmation itself (and may set a toast). */
  action: () => Promise<void>;
}

export type ToastSeverity = "success" | "info" | "warning";

export interface ToastMessage {
  message: string;
  severity?: ToastSeverity;
}

export type View = "rules" | "activity" | "settings";
