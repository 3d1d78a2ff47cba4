import FolderOpenOutlined from "@mui/icons-material/FolderOpenOutlined";
import Alert from "@mui/material/Alert";
import DialogContent from "@mui/material/DialogContent";
import FormControlLabel from "@mui/material/FormControlLabel";
import IconButton from "@mui/material/IconButton";
import Stack from "@mui/material/Stack";
import Switch from "@mui/material/Switch";
import TextField from "@mui/material/TextField";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import { useState } from "react";
import type { Folder, FolderEditSession } from "../api/types";
import { AppDialog } from "../common/AppDialog";
import { DialogButtons } from "../common/DialogButtons";
import { baseName, deepCopy } from "../common/text";
import { useFolderChooser } from "../common/useFolderChooser";

export interface FolderEditorDialogProps {
  session: FolderEditSession;
  busy: boolean;
  error: string | null;
  chooseFolder(startPath?: string | null): Promise<string | null>;
  onCancel(): void;
  onSave(folder: Folder): void;
}

/** Adds or edits one watched folder; nothing is sent before its final button. */
export function FolderEditorDialog({ session, busy, error, chooseFolder, onCancel, onSave }: FolderEditorDialogProps) {
  const [folder, setFolder] = useState<Folder>(() => deepCopy(session.folder));
  const { chooserError, browse: browseFolder } = useFolderChooser(chooseFolder);
  const shownError = chooserError ?? error;
  const incomplete = folder.name.trim() === "" || folder.path.trim() === "";

  const browse = () =>
    browseFolder(folder.path === "" ? null : folder.path, (chosen) =>
      setFolder((current) => ({
        ...current,
        path: chosen,
        name: current.name === "" ? baseName(chosen) : current.name,
      })),
    );

  return (
    <AppDialog
      title={session.existing ? "Edit watched folder" : "Choose where files arrive"}
      maxWidth={600}
      busy={busy}
      onDismiss={onCancel}
    >
      <DialogContent dividers>
        <Stack spacing="20px">
          {shownError !== null && <Alert severity="error">{shownError}</Alert>}
          <Typography variant="body2" color="text.secondary">
            Start with a focused folder such as Downloads. Quorrel never selects your home directory or enables
            automation on its own.
          </Typography>
          <Stack direction="row" spacing={1} alignItems="center">
            <TextField
              label="Folder path"
              fullWidth
              value={folder.path}
              onChange={(event) => setFolder((current) => ({ ...current, path: event.target.value }))}
            />
            <Tooltip title="Choose folder" describeChild>
              <IconButton aria-label="Browse for watched folder" onClick={browse}>
                <FolderOpenOutlined />
              </IconButton>
            </Tooltip>
          </Stack>
          <TextField
            label="Display name"
            fullWidth
            value={folder.name}
            onChange={(event) => setFolder((current) => ({ ...current, name: event.target.value }))}
          />
          <FormControlLabel
            control={
              <Switch
                checked={folder.recursive}
                onChange={(event) => setFolder((current) => ({ ...current, recursive: event.target.checked }))}
              />
            }
            label="Include subfolders"
          />
          <Alert severity="info">
            Hidden files, symbolic links, and incomplete downloads are excluded. Editing a folder disables its rules
            for another review.
          </Alert>
        </Stack>
      </DialogContent>
      <DialogButtons
        busy={busy}
        label={session.existing ? "Save folder" : "Add folder"}
        incomplete={incomplete}
        onCancel={onCancel}
        onConfirm={() => onSave(folder)}
      />
    </AppDialog>
  );
}
