import Alert from "@mui/material/Alert";
import DialogContent from "@mui/material/DialogContent";
import DialogContentText from "@mui/material/DialogContentText";
import Stack from "@mui/material/Stack";
import type { Confirmation } from "../api/types";
import { AppDialog } from "./AppDialog";
import { DialogButtons } from "./DialogButtons";

export interface ConfirmDialogProps {
  confirmation: Confirmation | null;
  busy: boolean;
  error: string | null;
  onCancel(): void;
  onConfirm(confirmation: Confirmation): void;
}

/** Asks before a change; drawn above every other dialog. */
export function ConfirmDialog({ confirmation, busy, error, onCancel, onConfirm }: ConfirmDialogProps) {
  if (!confirmation) return null;
  return (
    <AppDialog title={confirmation.title} maxWidth={444} busy={busy} onDismiss={onCancel}>
      <DialogContent>
        <Stack spacing={2}>
          {error !== null && <Alert severity="error">{error}</Alert>}
          <DialogContentText>{confirmation.text}</DialogContentText>
        </Stack>
      </DialogContent>
      <DialogButtons
        busy={busy}
        label={confirmation.label}
        colour={confirmation.dangerous ? "error" : "primary"}
        onCancel={onCancel}
        onConfirm={() => onConfirm(confirmation)}
      />
    </AppDialog>
  );
}
