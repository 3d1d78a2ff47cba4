import Alert from "@mui/material/Alert";
import Stack from "@mui/material/Stack";
import type { EngineStatus } from "../api/types";

export interface ContentAlertsProps {
  connectionError: string | null;
  /** The action error, when no rule editor, folder editor, preview or import dialog shows it. */
  actionError: string | null;
  isolated: boolean;
  status: EngineStatus;
  onCloseActionError(): void;
}

/** The alerts above every view, in their fixed order. */
export function ContentAlerts({ connectionError, actionError, isolated, status, onCloseActionError }: ContentAlertsProps) {
  const issueSeverity = status.state === "error" ? "error" : "warning";
  const any = connectionError !== null || actionError !== null || isolated || status.issues.length > 0;
  if (!any) return null;
  return (
    <Stack spacing={1.5} sx={{ mb: 3 }}>
      {connectionError !== null && (
        <Alert severity="error">{`${connectionError} Changes are disabled until the engine reconnects.`}</Alert>
      )}
      {actionError !== null && (
        <Alert severity="error" onClose={onCloseActionError}>
          {actionError}
        </Alert>
      )}
      {isolated && (
        <Alert severity="info">Isolated profile. This window does not use your normal Quorrel configuration.</Alert>
      )}
      {status.issues.map((issue, index) => (
        <Alert key={index} severity={issueSeverity}>
          {issue}
        </Alert>
      ))}
    </Stack>
  );
}
