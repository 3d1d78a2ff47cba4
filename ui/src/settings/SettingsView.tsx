import FileDownloadIcon from "@mui/icons-material/FileDownload";
import FileUploadIcon from "@mui/icons-material/FileUpload";
import ImportExportIcon from "@mui/icons-material/ImportExport";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Divider from "@mui/material/Divider";
import Stack from "@mui/material/Stack";
import Switch from "@mui/material/Switch";
import Typography from "@mui/material/Typography";
import type { Snapshot, ThemeMode } from "../api/types";
import { SettingsCard } from "./SettingsCard";
import { OptionSelect } from "../editor/OptionSelect";
import { THEME_OPTIONS, watchesText } from "./settingsActions";

/** The version the application context declares; shown in the "Local by design" card. */
export const PRODUCT_VERSION = "0.2.3";

export interface SettingsViewProps {
  /** The snapshot on screen: its `startup`, `config.theme`, `config.folders`, `profile` and `status`. */
  snapshot: Snapshot;
  /** `controlsDisabled`: disables the login switch, the theme select and both rule-file buttons. */
  controlsDisabled: boolean;
  /** The login switch was flipped to `enabled` (`setStartupWork`). */
  onStartupChange(enabled: boolean): void;
  /** Another theme was chosen (`saveThemeWork`). */
  onThemeChange(theme: ThemeMode): void;
  /** "Export rules": `startExport`. */
  onExport(): void;
  /** "Import rules": `startImport`. */
  onImport(): void;
}

const wrapAnywhere = { overflowWrap: "anywhere" } as const;

/** Login startup, the theme, rule export and import, and where the profile lives. */
export function SettingsView({
  snapshot,
  controlsDisabled,
  onStartupChange,
  onThemeChange,
  onExport,
  onImport,
}: SettingsViewProps) {
  const { startup, config, status } = snapshot;
  return (
    <Stack spacing={2.5}>
      <Box>
        <Typography variant="h4" component="h1">
          Quietly working for you
        </Typography>
        <Typography variant="body2" color="text.secondary">
          A few thoughtful defaults. You stay in control.
        </Typography>
      </Box>

      <SettingsCard>
        <Typography variant="h6" component="h2" sx={{ mb: 2 }}>
          Background &amp; startup
        </Typography>
        <Stack direction="row" spacing={2} alignItems="center" justifyContent="space-between">
          <Box>
            <Typography id="launch-at-login-label" sx={{ fontWeight: 650 }}>
              Launch at login
            </Typography>
            <Typography variant="caption" color="text.secondary">
              Start in the menu bar / system tray, without opening this window.
            </Typography>
          </Box>
          <Switch
            checked={startup.enabled}
            disabled={controlsDisabled || !startup.available}
            onChange={(event) => onStartupChange(event.target.checked)}
            inputProps={{ role: "switch", "aria-labelledby": "launch-at-login-label" }}
          />
        </Stack>
        {startup.message !== null && (
          <Alert severity="info" sx={{ mt: 1.5 }}>
            {startup.message}
          </Alert>
        )}
        <Divider sx={{ my: 2 }} />
        <Typography variant="body2" color="text.secondary">
          Closing this window keeps the engine running. Choose <strong>Quit Quorrel</strong> from its tray menu to
          stop all processing. This is a per-user background app, not a system service.
        </Typography>
        <Typography variant="caption" component="p" color="text.secondary" sx={{ mt: 1 }}>
          Move the packaged app to a stable location before enabling login startup. If you move it later, turn the
          setting off and on again.
        </Typography>
      </SettingsCard>

      <SettingsCard>
        <Stack direction="row" spacing={2} alignItems="center" justifyContent="space-between">
          <Box>
            <Typography sx={{ fontWeight: 700 }}>Appearance</Typography>
            <Typography variant="body2" color="text.secondary">
              Make yourself at home.
            </Typography>
          </Box>
          <OptionSelect
            size="small"
            label="Theme"
            minWidth={170}
            options={THEME_OPTIONS}
            value={config.theme}
            disabled={controlsDisabled}
            onChange={onThemeChange}
          />
        </Stack>
      </SettingsCard>

      <SettingsCard>
        <Stack direction="row" spacing={1} alignItems="center" sx={{ mb: 1 }}>
          <ImportExportIcon color="primary" />
          <Typography variant="h6" component="h2">
            Your rules, anywhere
          </Typography>
        </Stack>
        <Typography variant="body2" color="text.secondary">
          Export a versioned JSON file and import it on another computer. Review paths before enabling imported
          rules. Exports do not include activity, login registrations, or credentials.
        </Typography>
        <Stack direction="row" spacing={1} sx={{ mt: 2 }}>
          <Button
            variant="outlined"
            startIcon={<FileUploadIcon />}
            disabled={controlsDisabled || config.folders.length === 0}
            onClick={onExport}
          >
            Export rules
          </Button>
          <Button startIcon={<FileDownloadIcon />} disabled={controlsDisabled} onClick={onImport}>
            Import rules
          </Button>
        </Stack>
      </SettingsCard>

      <SettingsCard>
        <Typography variant="h6" component="h2" sx={{ mb: 1 }}>
          Local by design
        </Typography>
        <Typography variant="body2" color="text.secondary">
          Only the folders you choose are inspected. There are no analytics. Network-folder rules use your existing
          operating-system access.
        </Typography>
        <Stack spacing={0.5} sx={{ mt: 1.5 }}>
          <Typography variant="caption" sx={wrapAnywhere}>
            Local profile: {snapshot.profile}
          </Typography>
          <Typography variant="caption" sx={wrapAnywhere}>
            {watchesText(status.nativeWatches, status.lastScan)}
          </Typography>
          <Typography variant="caption" sx={wrapAnywhere}>
            Quorrel {PRODUCT_VERSION} · OCR, Finder tags, scripts, and archive actions are not part of this version.
          </Typography>
        </Stack>
      </SettingsCard>
    </Stack>
  );
}
