import { clearConfirmation, retryConfirmation } from "../activity/activityActions";
import type { Api } from "../api/api";
import type { Choosers } from "../api/choosers";
import type {
  Config,
  Confirmation,
  Folder,
  FolderEditSession,
  ImportSession,
  Rule,
  RuleBundle,
  RuleEditSession,
  Snapshot,
  ThemeMode,
} from "../api/types";
import { deepCopy } from "../common/text";
import { configWithSavedRule, RULE_SAVED_TOAST, ruleEditSessionFor } from "../editor/ruleEdits";
import { configWithSavedFolder, folderEditSessionFor, removeFolderText, withoutFolder } from "../folders/folderChanges";
import { closePreviewWork, runOpenPreviewWork, startPreviewWork } from "../preview/previewActions";
import { withoutRule, withRuleDuplicated, withRuleMoved, withRuleToggled } from "../rules/ruleChanges";
import { saveThemeWork, setStartupWork } from "../settings/settingsActions";
import type { ActionFrame } from "./useActionFrame";
import type { Dialogs } from "./useDialogs";
import type { Navigation } from "./useNavigation";

// The handlers of the user actions, made afresh at each render for the snapshot on screen: every
// one of them works on the snapshot the user saw when acting, and sends its generation.

/** What the handlers work with: the page's state and the backend. */
export interface ActionContext {
  api: Api;
  choosers: Choosers;
  snapshot: Snapshot;
  frame: Pick<ActionFrame, "runAction" | "setActionError">;
  dialogs: Dialogs;
  navigation: Navigation;
  focusNextView(): void;
}

const quoted = (name: string) => `"${name}"`;

/** A question is asked afresh: it shows only what goes wrong with its own answer. */
function asker({ frame, dialogs }: ActionContext) {
  return (question: Confirmation) => {
    frame.setActionError(null);
    dialogs.setConfirmation(question);
  };
}

function ruleActions(context: ActionContext) {
  const { api, snapshot, frame, dialogs } = context;
  const { config, generation } = snapshot;
  const save = (changed: Config) => api.save(changed, generation);
  const ask = asker(context);
  return {
    toggleRuleEnabled: (rule: Rule) => {
      const changed = withRuleToggled(config, rule.id);
      if (rule.enabled) {
        void frame.runAction(() => save(changed));
        return;
      }
      ask({
        title: `Enable ${quoted(rule.name)}?`,
        text:
          "This rule will process matching existing files as well as new arrivals after a stability check. " +
          "Preview the rule first if you have not reviewed its effects.",
        label: "Enable rule",
        dangerous: false,
        action: async () => {
          await save(changed);
          dialogs.setConfirmation(null);
        },
      });
    },
    moveRule: (rule: Rule, step: number) => {
      const changed = withRuleMoved(config, rule.id, step);
      if (changed) void frame.runAction(() => save(changed));
    },
    duplicateRule: (rule: Rule) => void frame.runAction(() => save(withRuleDuplicated(config, rule))),
    confirmRemoveRule: (rule: Rule) =>
      ask({
        title: `Remove ${quoted(rule.name)}?`,
        text: "Only this rule definition is removed. No files or action history will be deleted.",
        label: "Remove rule",
        dangerous: true,
        action: async () => {
          await save(withoutRule(config, rule.id));
          dialogs.setConfirmation(null);
        },
      }),
  };
}

function ruleEditorActions({ api, snapshot, frame, dialogs, navigation }: ActionContext) {
  return {
    openRuleEditor: (rule: Rule | null) => {
      const session = ruleEditSessionFor(snapshot, rule, navigation.selectedFolderId);
      if (session === null) return;
      frame.setActionError(null);
      dialogs.setRuleEditSession(session);
    },
    saveRule: (session: RuleEditSession, rule: Rule) =>
      void frame.runAction(async () => {
        await api.save(configWithSavedRule(session.config, rule), session.generation);
        dialogs.setRuleEditSession(null);
        dialogs.setToast({ message: RULE_SAVED_TOAST, severity: "success" });
      }),
    cancelRuleEditor: () => {
      frame.setActionError(null);
      dialogs.setRuleEditSession(null);
    },
  };
}

function previewActions({ api, frame, dialogs, navigation, focusNextView }: ActionContext) {
  const { openPreview } = dialogs;
  return {
    startPreview: (rule: Rule) => void frame.runAction(startPreviewWork(api, rule, dialogs.setOpenPreview)),
    closePreview: () => {
      if (openPreview) void frame.runAction(closePreviewWork(api, openPreview, dialogs.setOpenPreview));
    },
    runOpenPreview: () => {
      if (openPreview)
        void frame.runAction(
          runOpenPreviewWork(api, openPreview, {
            setOpenPreview: dialogs.setOpenPreview,
            setRuleEditSession: dialogs.setRuleEditSession,
            setView: (next) => {
              focusNextView();
              navigation.setView(next);
            },
            setToast: dialogs.setToast,
          }),
        );
    },
  };
}

function folderActions(context: ActionContext) {
  const { api, snapshot, frame, dialogs, navigation } = context;
  const { config, generation } = snapshot;
  const ask = asker(context);
  return {
    openFolderEditor: (folder: Folder | null) => {
      const session = folderEditSessionFor(snapshot, folder);
      if (session === null) return;
      frame.setActionError(null);
      dialogs.setFolderEditSession(session);
    },
    saveFolder: (session: FolderEditSession, folder: Folder) =>
      void frame.runAction(async () => {
        await api.save(configWithSavedFolder(session, folder), session.generation);
        dialogs.setFolderEditSession(null);
        navigation.setSelectedFolderId(folder.id);
        navigation.setView("rules");
        dialogs.setToast({
          message: "Folder saved. Its rules remain disabled until you enable them.",
          severity: "success",
        });
      }),
    cancelFolderEditor: () => {
      frame.setActionError(null);
      dialogs.setFolderEditSession(null);
    },
    confirmRemoveFolder: (folder: Folder) =>
      ask({
        title: `Stop watching ${quoted(folder.name)}?`,
        text: removeFolderText(config, folder.id),
        label: "Remove watched folder",
        dangerous: true,
        action: async () => {
          await api.save(withoutFolder(config, folder.id), generation);
          navigation.setSelectedFolderId(null);
          dialogs.setConfirmation(null);
        },
      }),
  };
}

function transferActions({ api, choosers, snapshot, frame, dialogs, navigation }: ActionContext) {
  return {
    startExport: () =>
      void frame.runAction(async () => {
        const path = await choosers.chooseExportPath();
        if (path === null) return;
        await api.export(path);
        dialogs.setToast({ message: "Rules exported. Keep this JSON file somewhere safe.", severity: "success" });
      }),
    startImport: () => {
      const startedGeneration = snapshot.generation;
      void frame.runAction(async () => {
        const path = await choosers.chooseRulesFile();
        if (path === null) return;
        const bundle = await api.readImport(path);
        dialogs.setImportSession({ bundle, generation: startedGeneration });
      });
    },
    importRules: (session: ImportSession, bundle: RuleBundle, replace: boolean) =>
      void frame.runAction(async () => {
        await api.import(bundle, replace, session.generation);
        dialogs.setImportSession(null);
        navigation.setSelectedFolderId(null);
        navigation.setView("rules");
        dialogs.setToast({
          message: "Rules imported and disabled. Review their paths and previews before enabling.",
          severity: "success",
        });
      }),
    cancelImport: () => {
      frame.setActionError(null);
      dialogs.setImportSession(null);
    },
  };
}

function frameActions(context: ActionContext) {
  const { api, snapshot, frame, dialogs } = context;
  const { config, generation } = snapshot;
  const ask = asker(context);
  return {
    togglePause: () => void frame.runAction(() => api.save({ ...deepCopy(config), paused: !config.paused }, generation)),
    changeTheme: (mode: ThemeMode) => void frame.runAction(saveThemeWork(api, snapshot, mode)),
    changeStartup: (enabled: boolean) => void frame.runAction(setStartupWork(api, enabled, dialogs.setToast)),
    retryFailures: () => ask(retryConfirmation(api, dialogs)),
    clearActivity: () => ask(clearConfirmation(api, dialogs)),
    confirm: (open: Confirmation) => void frame.runAction(open.action),
    cancelConfirmation: () => dialogs.setConfirmation(null),
    closeToast: () => dialogs.setToast(null),
  };
}

/** Every handler of the page's user actions, for the snapshot on screen. */
export function userActions(context: ActionContext) {
  return {
    ...ruleActions(context),
    ...ruleEditorActions(context),
    ...previewActions(context),
    ...folderActions(context),
    ...transferActions(context),
    ...frameActions(context),
  };
}

export type UserActions = ReturnType<typeof userActions>;
