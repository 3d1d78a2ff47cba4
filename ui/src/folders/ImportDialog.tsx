import FolderOpenOutlined from "@mui/icons-material/FolderOpenOutlined";
import Alert from "@mui/material/Alert";
import Checkbox from "@mui/material/Checkbox";
import DialogContent from "@mui/material/DialogContent";
import FormControlLabel from "@mui/material/FormControlLabel";
import IconButton from "@mui/material/IconButton";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { useMemo, useState } from "react";
import type { RuleBundle } from "../api/types";
import { AppDialog } from "../common/AppDialog";
import { DialogButtons } from "../common/DialogButtons";
import { useFolderChooser } from "../common/useFolderChooser";
import {
  bundleDestinations,
  importSummaryText,
  initialDestinationMapping,
  initialFolderMapping,
  mappedBundle,
} from "./folderChanges";

export interface ImportDialogProps {
  bundle: RuleBundle;
  busy: boolean;
  error: string | null;
  chooseFolder(startPath?: string | null): Promise<string | null>;
  onCancel(): void;
  /** Imports the mapped bundle (paths mapped, rules disabled). */
  onImport(bundle: RuleBundle, replace: boolean): void;
}

function MappingRow(props: {
  label: string;
  value: string;
  original: string;
  browseLabel: string;
  onChange(value: string): void;
  onBrowse(): void;
}) {
  return (
    <Stack direction="row" spacing={1} alignItems="flex-start">
      <TextField
        label={props.label}
        fullWidth
        size="small"
        value={props.value}
        helperText={`Originally: ${props.original}`}
        onChange={(event) => props.onChange(event.target.value)}
      />
      <IconButton aria-label={props.browseLabel} onClick={props.onBrowse}>
        <FolderOpenOutlined />
      </IconButton>
    </Stack>
  );
}

/** Maps every folder and destination of a bundle to this computer before its rules are imported, disabled. */
export function ImportDialog({ bundle, busy, error, chooseFolder, onCancel, onImport }: ImportDialogProps) {
  const destinations = useMemo(() => bundleDestinations(bundle), [bundle]);
  const [folderMapping, setFolderMapping] = useState(() => initialFolderMapping(bundle));
  const [destinationMapping, setDestinationMapping] = useState(() => initialDestinationMapping(bundle));
  const [replace, setReplace] = useState(false);
  const { chooserError, browse: browseFolder } = useFolderChooser(chooseFolder);
  const shownError = chooserError ?? error;
  const incomplete =
    Object.values(folderMapping).some((path) => path.trim() === "") ||
    Object.values(destinationMapping).some((path) => path.trim() === "");

  const browse = (apply: (path: string) => void) => browseFolder(null, apply);

  return (
    <AppDialog title="Bring your rules along" maxWidth={900} busy={busy} onDismiss={onCancel}>
      <DialogContent dividers>
        <Stack spacing="20px">
          {shownError !== null && <Alert severity="error">{shownError}</Alert>}
          <Typography variant="body2">{importSummaryText(bundle)}</Typography>
          <Alert severity="info">
            Imported rules get new IDs and stay disabled until you enable them. Login startup and activity are not
            imported. Your files will not be changed by importing.
          </Alert>
          <Typography sx={{ fontWeight: 700 }}>Watched folders</Typography>
          {bundle.folders.map((folder) => (
            <MappingRow
              key={folder.id}
              label={folder.name}
              value={folderMapping[folder.id] ?? ""}
              original={folder.path}
              browseLabel={`Map ${folder.name}`}
              onChange={(path) => setFolderMapping((current) => ({ ...current, [folder.id]: path }))}
              onBrowse={() => browse((path) => setFolderMapping((current) => ({ ...current, [folder.id]: path })))}
            />
          ))}
          {destinations.length > 0 && (
            <>
              <Typography sx={{ fontWeight: 700 }}>Action destinations</Typography>
              {destinations.map((destination, index) => (
                <MappingRow
                  key={destination}
                  label={`Destination ${index + 1}`}
                  value={destinationMapping[destination] ?? ""}
                  original={destination}
                  browseLabel={`Map destination ${index + 1}`}
                  onChange={(path) => setDestinationMapping((current) => ({ ...current, [destination]: path }))}
                  onBrowse={() =>
                    browse((path) => setDestinationMapping((current) => ({ ...current, [destination]: path })))
                  }
                />
              ))}
            </>
          )}
          <FormControlLabel
            control={<Checkbox checked={replace} onChange={(event) => setReplace(event.target.checked)} />}
            label="Replace my current folders and rules instead of adding copies"
          />
          {replace && (
            <Alert severity="warning">
              Your current rule definitions will be replaced. Export them first if you want to keep a copy. Files in
              those folders will not be deleted.
            </Alert>
          )}
        </Stack>
      </DialogContent>
      <DialogButtons
        busy={busy}
        label="Import disabled rules"
        incomplete={incomplete}
        onCancel={onCancel}
        onConfirm={() => onImport(mappedBundle(bundle, folderMapping, destinationMapping), replace)}
      />
    </AppDialog>
  );
}
