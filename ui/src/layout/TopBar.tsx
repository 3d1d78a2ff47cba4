import PauseRounded from "@mui/icons-material/PauseRounded";
import PlayArrowRounded from "@mui/icons-material/PlayArrowRounded";
import Box from "@mui/material/Box";
import CircularProgress from "@mui/material/CircularProgress";
import IconButton from "@mui/material/IconButton";
import Stack from "@mui/material/Stack";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import type { EngineStatus } from "../api/types";
import { StatusChip } from "./StatusChip";

export interface TopBarProps {
  /** The current place: the selected folder's name, "All rules", "Activity" or "Settings". */
  place: string;
  busy: boolean;
  disabled: boolean;
  paused: boolean;
  status: EngineStatus;
  connectionError: string | null;
  onTogglePause(): void;
}

export function TopBar({ place, busy, disabled, paused, status, connectionError, onTogglePause }: TopBarProps) {
  return (
    <Box
      component="header"
      sx={{
        height: 64,
        flexShrink: 0,
        px: "32px",
        display: "flex",
        alignItems: "center",
        justifyContent: "space-between",
        bgcolor: "background.paper",
        borderBottom: 1,
        borderColor: "divider",
      }}
    >
      {/* A long folder name is cut here; the page's own title shows it whole. */}
      <Tooltip title={place} placement="bottom-start">
        <Typography variant="body2" color="text.secondary" noWrap sx={{ minWidth: 0, mr: 2 }}>
          Workspace{" "}
          <Box component="span" aria-hidden sx={{ color: "divider" }}>
            /
          </Box>{" "}
          <Box component="span" sx={{ color: "text.primary" }}>
            {place}
          </Box>
        </Typography>
      </Tooltip>
      <Stack direction="row" spacing={1.5} alignItems="center" sx={{ flexShrink: 0 }}>
        {busy && <CircularProgress size={16} aria-label="Working" />}
        <StatusChip status={status} connectionError={connectionError} />
        <Tooltip title={paused ? "Resume automatic processing" : "Pause automatic processing"} describeChild>
          <span>
            <IconButton
              size="small"
              aria-label={paused ? "Resume watching" : "Pause watching"}
              disabled={disabled}
              onClick={onTogglePause}
            >
              {paused ? <PlayArrowRounded fontSize="small" /> : <PauseRounded fontSize="small" />}
            </IconButton>
          </span>
        </Tooltip>
      </Stack>
    </Box>
  );
}
