import Box from "@mui/material/Box";
import type { MutableRefObject } from "react";
import type { Folder, Rule, Snapshot } from "../api/types";
import { useLatestHandlers } from "../common/useLatestHandlers";
import { AppFooter } from "../layout/AppFooter";
import { ContentAlerts } from "../layout/ContentAlerts";
import { Sidebar } from "../layout/Sidebar";
import { TopBar } from "../layout/TopBar";
import { RulesView } from "../rules/RulesView";
import type { LaterParts } from "../useLaterParts";
import type { Navigation } from "./useNavigation";
import type { UserActions } from "./userActions";

export interface WorkspaceProps {
  snapshot: Snapshot;
  navigation: Navigation;
  busy: boolean;
  disabled: boolean;
  connectionError: string | null;
  /** The action error that the content area shows, or null (a dialog shows it, or it was made elsewhere). */
  actionError: string | null;
  onCloseActionError(): void;
  content: MutableRefObject<HTMLElement | null>;
  later: LaterParts | null;
  actions: UserActions;
}

/** The layout once a snapshot is there: the sidebar, and beside it the top bar, the content area and the footer. */
export function Workspace({ snapshot, navigation, disabled, content, later, actions, ...frame }: WorkspaceProps) {
  const { config } = snapshot;
  const { view } = navigation;
  const selectedFolder = config.folders.find((folder) => folder.id === navigation.selectedFolderId) ?? null;
  const placeName =
    view === "activity" ? "Activity" : view === "settings" ? "Settings" : (selectedFolder?.name ?? "All rules");

  // The views' handlers, the same functions from render to render, each calling this render's own:
  // a poll that changes only the status then draws the top bar and not the rules or the activity table.
  const rulesHandlers = useLatestHandlers({
    onSearchChange: (text: string) => navigation.setSearchText(text),
    onAddFolder: () => actions.openFolderEditor(null),
    onEditFolder: (folder: Folder) => actions.openFolderEditor(folder),
    onRemoveFolder: (folder: Folder) => actions.confirmRemoveFolder(folder),
    onImport: () => actions.startImport(),
    onExport: () => actions.startExport(),
    onNewRule: () => actions.openRuleEditor(null),
    onToggleRule: (rule: Rule) => actions.toggleRuleEnabled(rule),
    onPreviewRule: (rule: Rule) => actions.startPreview(rule),
    onEditRule: (rule: Rule) => actions.openRuleEditor(rule),
    onDuplicateRule: (rule: Rule) => actions.duplicateRule(rule),
    onMoveRule: (rule: Rule, step: number) => actions.moveRule(rule, step),
    onRemoveRule: (rule: Rule) => actions.confirmRemoveRule(rule),
  });
  const activityHandlers = useLatestHandlers({
    onRetryFailures: () => actions.retryFailures(),
    onClear: () => actions.clearActivity(),
  });

  return (
    <Box sx={{ display: "flex", height: "100vh", overflow: "hidden" }}>
      <Sidebar
        view={view}
        selectedFolderId={navigation.selectedFolderId}
        folders={config.folders}
        ruleCount={config.rules.length}
        disabled={disabled}
        onAllRules={() => navigation.showRules(null)}
        onActivity={() => navigation.setView("activity")}
        onSettings={() => navigation.setView("settings")}
        onFolder={(id) => navigation.showRules(id)}
        onAddFolder={() => actions.openFolderEditor(null)}
      />
      <Box sx={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
        <TopBar
          place={placeName}
          busy={frame.busy}
          disabled={disabled}
          paused={config.paused}
          status={snapshot.status}
          connectionError={frame.connectionError}
          onTogglePause={actions.togglePause}
        />
        <Box component="main" ref={content} sx={{ flex: 1, minHeight: 0, overflowY: "auto", px: "32px", py: "28px" }}>
          <Box sx={{ maxWidth: 1280, mx: "auto" }}>
            <ContentAlerts
              connectionError={frame.connectionError}
              actionError={frame.actionError}
              isolated={snapshot.isolated}
              status={snapshot.status}
              onCloseActionError={frame.onCloseActionError}
            />
            {view === "rules" && (
              <RulesView
                config={config}
                processedCount={snapshot.processedCount}
                selectedFolderId={selectedFolder ? selectedFolder.id : null}
                searchText={navigation.searchText}
                disabled={disabled}
                {...rulesHandlers}
              />
            )}
            {view === "activity" && later && (
              <later.ActivityView activity={snapshot.activity} controlsDisabled={disabled} {...activityHandlers} />
            )}
            {view === "settings" && later && (
              <later.SettingsView
                snapshot={snapshot}
                controlsDisabled={disabled}
                onStartupChange={actions.changeStartup}
                onThemeChange={actions.changeTheme}
                onExport={actions.startExport}
                onImport={actions.startImport}
              />
            )}
          </Box>
        </Box>
        <AppFooter />
      </Box>
    </Box>
  );
}
