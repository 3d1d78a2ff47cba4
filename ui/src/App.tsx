import Box from "@mui/material/Box";
import CssBaseline from "@mui/material/CssBaseline";
import { ThemeProvider } from "@mui/material/styles";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { clearConfirmation, retryConfirmation } from "./activity/activityActions";
import { createApi } from "./api/api";
import { createChoosers } from "./api/choosers";
import type { Transport } from "./api/transport";
import type {
  Confirmation,
  Config,
  Folder,
  FolderEditSession,
  ImportSession,
  Preview,
  Rule,
  RuleBundle,
  RuleEditSession,
  Snapshot,
  ThemeMode,
  ToastMessage,
  View,
} from "./api/types";
import { keepUnchanged } from "./common/keepUnchanged";
import { controlsDisabled as computeControlsDisabled, runAction as runActionFrame } from "./common/runAction";
import { deepCopy, errorText } from "./common/text";
import { useFocusReturn } from "./common/useFocusReturn";
import { usePolling } from "./common/usePolling";
import { configWithSavedRule, ruleEditSessionFor } from "./editor/ruleEdits";
import { configWithSavedFolder, folderEditSessionFor, removeFolderText, withoutFolder } from "./folders/folderChanges";
import { AppFooter } from "./layout/AppFooter";
import { ContentAlerts } from "./layout/ContentAlerts";
import { LoadingScreen } from "./layout/LoadingScreen";
import { Sidebar } from "./layout/Sidebar";
import { TopBar } from "./layout/TopBar";
import { closePreviewWork, runOpenPreviewWork, startPreviewWork } from "./preview/previewActions";
import { withoutRule, withRuleDuplicated, withRuleMoved, withRuleToggled } from "./rules/ruleChanges";
import { RulesView } from "./rules/RulesView";
import { saveThemeWork, setStartupWork } from "./settings/settingsActions";
import { buildTheme, isDark } from "./theme/theme";
import { usePrefersDark } from "./theme/usePrefersDark";
import { useLaterParts } from "./useLaterParts";
import { useLatestHandlers } from "./common/useLatestHandlers";

export interface AppProps {
  /** The command bridge; tests hand in a fake. */
  transport: Transport;
}

const quoted = (name: string) => `"${name}"`;

/** The root of the page: owns all its state, polls the snapshot and defines every user action. */
export function App({ transport }: AppProps) {
  const api = useMemo(() => createApi(transport), [transport]);
  const choosers = useMemo(() => createChoosers(transport), [transport]);

  const [currentSnapshot, setCurrentSnapshot] = useState<Snapshot | null>(null);
  const [connectionError, setConnectionError] = useState<string | null>(null);
  // The failure of the last action, with the place (view and folder) where that action started: the
  // content area shows it only there, so it never follows the user into another view.
  const [failedAction, setFailedAction] = useState<{ text: string; place: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [view, setView] = useState<View>("rules");
  const [selectedFolderId, setSelectedFolderId] = useState<string | null>(null);
  const [searchText, setSearchText] = useState("");
  const [ruleEditSession, setRuleEditSession] = useState<RuleEditSession | null>(null);
  const [folderEditSession, setFolderEditSession] = useState<FolderEditSession | null>(null);
  const [openPreview, setOpenPreview] = useState<Preview | null>(null);
  const [importSession, setImportSession] = useState<ImportSession | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [toast, setToast] = useState<ToastMessage | null>(null);

  const prefersDark = usePrefersDark();
  const dark = isDark(currentSnapshot?.config.theme, prefersDark);
  const theme = useMemo(() => buildTheme(dark), [dark]);

  const poll = useCallback(
    async (alive: () => boolean) => {
      try {
        const snapshot = await api.snapshot({ waitForChange: true });
        if (!alive()) return;
        setCurrentSnapshot((previous) => keepUnchanged(previous, snapshot));
        setConnectionError(null);
      } catch (failure) {
        if (alive()) setConnectionError(errorText(failure));
      }
    },
    [api],
  );
  usePolling(poll);

  const refreshSnapshot = useCallback(async () => {
    const snapshot = await api.snapshot();
    setCurrentSnapshot((previous) => keepUnchanged(previous, snapshot));
    setConnectionError(null);
  }, [api]);

  const place = view === "rules" ? `rules/${selectedFolderId ?? ""}` : view;
  const placeNow = useRef(place);
  placeNow.current = place;
  const setActionError = useCallback((text: string | null) => {
    setFailedAction(text === null ? null : { text, place: placeNow.current });
  }, []);
  const runAction = useCallback((work: () => Promise<void>) => {
    const startedAt = placeNow.current;
    const setError = (text: string | null) => setFailedAction(text === null ? null : { text, place: startedAt });
    return runActionFrame({ setBusy, setActionError: setError, refreshSnapshot }, work);
  }, [refreshSnapshot]);
  const actionError = failedAction?.text ?? null;
  // Leaving a view leaves its error behind.
  useEffect(() => {
    setFailedAction((failed) => (failed !== null && failed.place !== place ? null : failed));
  }, [place]);
  // A question is asked afresh: it shows only what goes wrong with its own answer.
  const ask = useCallback(
    (question: Confirmation) => {
      setActionError(null);
      setConfirmation(question);
    },
    [setActionError],
  );

  const disabled = computeControlsDisabled(busy, connectionError);
  useFocusReturn(disabled);
  // Every view scrolls in the one content area: another view, or another folder's rules, starts
  // at its top instead of where the last one was left.
  const content = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (content.current) content.current.scrollTop = 0;
  }, [view, selectedFolderId]);
  // A run from a preview opens the activity view in place of the dialog: focus goes to that view's
  // heading, not to whatever control of the page was nearest the card that opened the preview.
  const focusNewView = useRef(false);
  const later = useLaterParts(currentSnapshot !== null);
  useEffect(() => {
    if (!focusNewView.current || !content.current) return;
    const heading = content.current.querySelector<HTMLElement>("h1");
    if (heading === null) return;
    focusNewView.current = false;
    heading.focus();
  }, [view, later]);

  // The views' handlers, the same functions from render to render, each calling this render's own
  // (defined below, once there is a snapshot): a poll that changes only the status then draws the
  // top bar and not the rules or the activity table.
  const rulesHandlers = useLatestHandlers({
    onSearchChange: (text: string) => setSearchText(text),
    onAddFolder: () => openFolderEditor(null),
    onEditFolder: (folder: Folder) => openFolderEditor(folder),
    onRemoveFolder: (folder: Folder) => confirmRemoveFolder(folder),
    onImport: () => startImport(),
    onExport: () => startExport(),
    onNewRule: () => openRuleEditor(null),
    onToggleRule: (rule: Rule) => toggleRuleEnabled(rule),
    onPreviewRule: (rule: Rule) => startPreview(rule),
    onEditRule: (rule: Rule) => openRuleEditor(rule),
    onDuplicateRule: (rule: Rule) => duplicateRule(rule),
    onMoveRule: (rule: Rule, step: number) => moveRule(rule, step),
    onRemoveRule: (rule: Rule) => confirmRemoveRule(rule),
  });
  const activityHandlers = useLatestHandlers({
    onRetryFailures: () => ask(retryConfirmation(api, { setConfirmation, setToast })),
    onClear: () => ask(clearConfirmation(api, { setConfirmation })),
  });

  if (currentSnapshot === null) {
    return (
      <ThemeProvider theme={theme}>
        <CssBaseline />
        <LoadingScreen connectionError={connectionError} onRetry={() => void runAction(refreshSnapshot)} />
        {later && <later.Toast toast={toast} onClose={() => setToast(null)} />}
      </ThemeProvider>
    );
  }

  // Every handler below works on the snapshot on screen when the user acted.
  const snapshot = currentSnapshot;
  const { config, generation } = snapshot;
  const save = (changed: Config) => api.save(changed, generation);
  const selectedFolder = config.folders.find((folder) => folder.id === selectedFolderId) ?? null;

  // Rules view.
  const toggleRuleEnabled = (rule: Rule) => {
    const changed = withRuleToggled(config, rule.id);
    if (rule.enabled) {
      void runAction(() => save(changed));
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
        setConfirmation(null);
      },
    });
  };
  const moveRule = (rule: Rule, step: number) => {
    const changed = withRuleMoved(config, rule.id, step);
    if (changed) void runAction(() => save(changed));
  };
  const duplicateRule = (rule: Rule) => void runAction(() => save(withRuleDuplicated(config, rule)));
  const confirmRemoveRule = (rule: Rule) =>
    ask({
      title: `Remove ${quoted(rule.name)}?`,
      text: "Only this rule definition is removed. No files or action history will be deleted.",
      label: "Remove rule",
      dangerous: true,
      action: async () => {
        await save(withoutRule(config, rule.id));
        setConfirmation(null);
      },
    });

  // Rule editor.
  const openRuleEditor = (rule: Rule | null) => {
    const session = ruleEditSessionFor(snapshot, rule, selectedFolderId);
    if (session === null) return;
    setActionError(null);
    setRuleEditSession(session);
  };
  const saveRule = (session: RuleEditSession, rule: Rule) =>
    void runAction(async () => {
      await api.save(configWithSavedRule(session.config, rule), session.generation);
      setRuleEditSession(null);
      setToast({ message: "Rule saved, disabled for review. Preview it before enabling.", severity: "success" });
    });

  // Preview.
  const startPreview = (rule: Rule) => void runAction(startPreviewWork(api, rule, setOpenPreview));
  const closePreview = () => {
    if (openPreview) void runAction(closePreviewWork(api, openPreview, setOpenPreview));
  };
  const runOpenPreview = () => {
    if (openPreview)
      void runAction(
        runOpenPreviewWork(api, openPreview, {
          setOpenPreview,
          setRuleEditSession,
          setView: (next) => {
            focusNewView.current = true;
            setView(next);
          },
          setToast,
        }),
      );
  };

  // Folders.
  const openFolderEditor = (folder: Folder | null) => {
    const session = folderEditSessionFor(snapshot, folder);
    if (session === null) return;
    setActionError(null);
    setFolderEditSession(session);
  };
  const saveFolder = (session: FolderEditSession, folder: Folder) =>
    void runAction(async () => {
      await api.save(configWithSavedFolder(session, folder), session.generation);
      setFolderEditSession(null);
      setSelectedFolderId(folder.id);
      setView("rules");
      setToast({ message: "Folder saved. Its rules remain disabled until you enable them.", severity: "success" });
    });
  const confirmRemoveFolder = (folder: Folder) =>
    ask({
      title: `Stop watching ${quoted(folder.name)}?`,
      text: removeFolderText(config, folder.id),
      label: "Remove watched folder",
      dangerous: true,
      action: async () => {
        await save(withoutFolder(config, folder.id));
        setSelectedFolderId(null);
        setConfirmation(null);
      },
    });

  // Export and import.
  const startExport = () =>
    void runAction(async () => {
      const path = await choosers.chooseExportPath();
      if (path === null) return;
      await api.export(path);
      setToast({ message: "Rules exported. Keep this JSON file somewhere safe.", severity: "success" });
    });
  const startImport = () => {
    const startedGeneration = generation;
    void runAction(async () => {
      const path = await choosers.chooseRulesFile();
      if (path === null) return;
      const bundle = await api.readImport(path);
      setImportSession({ bundle, generation: startedGeneration });
    });
  };
  const importRules = (session: ImportSession, bundle: RuleBundle, replace: boolean) =>
    void runAction(async () => {
      await api.import(bundle, replace, session.generation);
      setImportSession(null);
      setSelectedFolderId(null);
      setView("rules");
      setToast({
        message: "Rules imported and disabled. Review their paths and previews before enabling.",
        severity: "success",
      });
    });

  // Frame and settings.
  const togglePause = () => void runAction(() => save({ ...deepCopy(config), paused: !config.paused }));
  const changeTheme = (mode: ThemeMode) => void runAction(saveThemeWork(api, snapshot, mode));
  const changeStartup = (enabled: boolean) => void runAction(setStartupWork(api, enabled, setToast));

  const placeName =
    view === "activity" ? "Activity" : view === "settings" ? "Settings" : (selectedFolder?.name ?? "All rules");
  const dialogOpen = ruleEditSession !== null || folderEditSession !== null || openPreview !== null || importSession !== null;

  return (
    <ThemeProvider theme={theme}>
      <CssBaseline />
      <Box sx={{ display: "flex", height: "100vh", overflow: "hidden" }}>
        <Sidebar
          view={view}
          selectedFolderId={selectedFolderId}
          folders={config.folders}
          ruleCount={config.rules.length}
          disabled={disabled}
          onAllRules={() => {
            setView("rules");
            setSelectedFolderId(null);
            setSearchText("");
          }}
          onActivity={() => setView("activity")}
          onSettings={() => setView("settings")}
          onFolder={(id) => {
            setView("rules");
            setSelectedFolderId(id);
            setSearchText("");
          }}
          onAddFolder={() => openFolderEditor(null)}
        />
        <Box sx={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
          <TopBar
            place={placeName}
            busy={busy}
            disabled={disabled}
            paused={config.paused}
            status={snapshot.status}
            connectionError={connectionError}
            onTogglePause={togglePause}
          />
          <Box
            component="main"
            ref={content}
            sx={{ flex: 1, minHeight: 0, overflowY: "auto", px: "32px", py: "28px" }}
          >
            <Box sx={{ maxWidth: 1280, mx: "auto" }}>
              <ContentAlerts
                connectionError={connectionError}
                actionError={dialogOpen || failedAction?.place !== place ? null : actionError}
                isolated={snapshot.isolated}
                status={snapshot.status}
                onCloseActionError={() => setActionError(null)}
              />
              {view === "rules" && (
                <RulesView
                  config={config}
                  processedCount={snapshot.processedCount}
                  selectedFolderId={selectedFolder ? selectedFolder.id : null}
                  searchText={searchText}
                  disabled={disabled}
                  {...rulesHandlers}
                />
              )}
              {view === "activity" && later && (
                <later.ActivityView
                  activity={snapshot.activity}
                  controlsDisabled={disabled}
                  {...activityHandlers}
                />
              )}
              {view === "settings" && later && (
                <later.SettingsView
                  snapshot={snapshot}
                  controlsDisabled={disabled}
                  onStartupChange={changeStartup}
                  onThemeChange={changeTheme}
                  onExport={startExport}
                  onImport={startImport}
                />
              )}
            </Box>
          </Box>
          <AppFooter />
        </Box>
      </Box>

      {later && ruleEditSession && (
        <later.RuleEditorDialog
          session={ruleEditSession}
          busy={disabled}
          error={actionError}
          chooseFolder={choosers.chooseFolder}
          onCancel={() => {
            setActionError(null);
            setRuleEditSession(null);
          }}
          onSave={(rule) => saveRule(ruleEditSession, rule)}
          onPreview={startPreview}
        />
      )}
      {later && folderEditSession && (
        <later.FolderEditorDialog
          session={folderEditSession}
          busy={disabled}
          error={actionError}
          chooseFolder={choosers.chooseFolder}
          onCancel={() => {
            setActionError(null);
            setFolderEditSession(null);
          }}
          onSave={(folder) => saveFolder(folderEditSession, folder)}
        />
      )}
      {later && (
        <later.PreviewDialog
          preview={openPreview}
          busy={disabled}
          error={actionError}
          onClose={closePreview}
          onRun={runOpenPreview}
        />
      )}
      {later && importSession && (
        <later.ImportDialog
          bundle={importSession.bundle}
          busy={disabled}
          error={actionError}
          chooseFolder={choosers.chooseFolder}
          onCancel={() => {
            setActionError(null);
            setImportSession(null);
          }}
          onImport={(bundle, replace) => importRules(importSession, bundle, replace)}
        />
      )}
      {later && (
        <>
          <later.ConfirmDialog
            confirmation={confirmation}
            busy={disabled}
            error={actionError}
            onCancel={() => setConfirmation(null)}
            onConfirm={(open) => void runAction(open.action)}
          />
          <later.Toast toast={toast} onClose={() => setToast(null)} />
        </>
      )}
    </ThemeProvider>
  );
}
