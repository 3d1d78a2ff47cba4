import Alert from "@mui/material/Alert";
import Button from "@mui/material/Button";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import Stack from "@mui/material/Stack";
import Typography from "@mui/material/Typography";
import type { Preview } from "../api/types";
import { AppDialog } from "../common/AppDialog";
import { PreviewEntryCard } from "./PreviewEntryCard";
import {
  isTrashRun,
  NO_ENTRIES_TEXT,
  omittedText,
  plannedChangesText,
  runButtonText,
  runnableEntries,
  TRASH_RUN_TEXT,
  TRUNCATED_TEXT,
} from "./previewModel";

export interface PreviewDialogProps {
  /** The open preview (`openPreview`); the dialog is drawn only while it is set. */
  preview: Preview | null;
  /** `controlsDisabled`: disables both buttons and closing by Escape or a click outside. */
  busy: boolean;
  /** `actionError`, shown at the top of the body. */
  error: string | null;
  /** `closePreview`: discard the token, then close. Also run by Escape and a click outside. */
  onClose(): void;
  /** `runOpenPreview`: run the approved plan. */
  onRun(): void;
}

/** Shows what a rule would do to each file and runs exactly that plan on the user's word. */
export function PreviewDialog({ preview, busy, error, onClose, onRun }: PreviewDialogProps) {
  if (!preview) return null;
  const runnable = runnableEntries(preview).length;
  const trashRun = isTrashRun(preview);
  return (
    <AppDialog title={`Preview: ${preview.ruleName}`} maxWidth={900} busy={busy} onDismiss={onClose}>
      {/* The list scrolls; taking focus itself lets the keys scroll it. */}
      <DialogContent dividers tabIndex={0} role="region" aria-label="Files in this preview">
        <Stack spacing={2}>
          {error !== null && <Alert severity="error">{error}</Alert>}
          <Alert severity="info">{plannedChangesText(runnable)}</Alert>
          {preview.truncated && <Alert severity="warning">{TRUNCATED_TEXT}</Alert>}
          {preview.omittedEntries > 0 && <Alert severity="warning">{omittedText(preview.omittedEntries)}</Alert>}
          {trashRun && <Alert severity="warning">{TRASH_RUN_TEXT}</Alert>}
          {preview.entries.length === 0 && (
            <Typography color="text.secondary" align="center">
              {NO_ENTRIES_TEXT}
            </Typography>
          )}
          {preview.entries.map((entry, index) => (
            <PreviewEntryCard key={index} entry={entry} />
          ))}
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose} disabled={busy}>
          Close preview
        </Button>
        <Button
          variant="contained"
          color={trashRun ? "warning" : "primary"}
          disabled={busy || runnable === 0}
          onClick={onRun}
        >
          {runButtonText(runnable)}
        </Button>
      </DialogActions>
    </AppDialog>
  );
}
