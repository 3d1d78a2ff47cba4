import CssBaseline from "@mui/material/CssBaseline";
import { ThemeProvider } from "@mui/material/styles";
import { useMemo } from "react";
import { createApi } from "./api/api";
import { createChoosers } from "./api/choosers";
import type { Transport } from "./api/transport";
import { Dialogs } from "./app/Dialogs";
import { useActionFrame } from "./app/useActionFrame";
import { useContentArea } from "./app/useContentArea";
import { useDialogs } from "./app/useDialogs";
import { useNavigation } from "./app/useNavigation";
import { userActions } from "./app/userActions";
import { useSnapshot } from "./app/useSnapshot";
import { Workspace } from "./app/Workspace";
import { controlsDisabled } from "./common/runAction";
import { useFocusReturn } from "./common/useFocusReturn";
import { LoadingScreen } from "./layout/LoadingScreen";
import { buildTheme, isDark } from "./theme/theme";
import { usePrefersDark } from "./theme/usePrefersDark";
import { useLaterParts } from "./useLaterParts";

export interface AppProps {
  /** The command bridge; tests hand in a fake. */
  transport: Transport;
}

/**
 * The root of the page: owns all its state (each piece in the hook that keeps it and its effects),
 * computes the theme, polls the snapshot and hands every view and dialog its handlers.
 */
export function App({ transport }: AppProps) {
  const api = useMemo(() => createApi(transport), [transport]);
  const choosers = useMemo(() => createChoosers(transport), [transport]);

  const prefersDark = usePrefersDark();
  const { snapshot, connectionError, refreshSnapshot } = useSnapshot(api);
  const dark = isDark(snapshot?.config.theme, prefersDark);
  const theme = useMemo(() => buildTheme(dark), [dark]);
  const navigation = useNavigation();
  const dialogs = useDialogs();
  const frame = useActionFrame(navigation.place, refreshSnapshot);

  const disabled = controlsDisabled(frame.busy, connectionError);
  useFocusReturn(disabled);
  const later = useLaterParts(snapshot !== null);
  const { content, focusNextView } = useContentArea(navigation.view, navigation.selectedFolderId, later);

  if (snapshot === null) {
    return (
      <ThemeProvider theme={theme}>
        <CssBaseline />
        <LoadingScreen connectionError={connectionError} onRetry={() => void frame.runAction(refreshSnapshot)} />
        {later && <later.Toast toast={dialogs.toast} onClose={() => dialogs.setToast(null)} />}
      </ThemeProvider>
    );
  }

  const actions = userActions({ api, choosers, snapshot, frame, dialogs, navigation, focusNextView });
  return (
    <ThemeProvider theme={theme}>
      <CssBaseline />
      <Workspace
        snapshot={snapshot}
        navigation={navigation}
        busy={frame.busy}
        disabled={disabled}
        connectionError={connectionError}
        actionError={dialogs.dialogOpen ? null : frame.actionErrorHere}
        onCloseActionError={() => frame.setActionError(null)}
        content={content}
        later={later}
        actions={actions}
      />
      <Dialogs
        later={later}
        dialogs={dialogs}
        disabled={disabled}
        actionError={frame.actionError}
        chooseFolder={choosers.chooseFolder}
        actions={actions}
      />
    </ThemeProvider>
  );
}
