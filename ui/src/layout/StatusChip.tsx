import PauseRounded from "@mui/icons-material/PauseRounded";
import Box from "@mui/material/Box";
import Chip from "@mui/material/Chip";
import type { EngineStatus } from "../api/types";

export type StatusColour = "warning" | "success" | "default";

/** The chip's label and colour, first rule that applies. */
export function statusLabel(status: EngineStatus, connectionError: string | null): string {
  if (connectionError !== null) return "Disconnected";
  if (status.state === "error") return "Engine stopped";
  if (status.issues.length > 0) return "Needs attention";
  if (status.state === "paused") return "Paused";
  if (status.state === "working") return "Filing";
  if (status.state === "watching") return "Watching";
  return "Ready";
}

export function statusColour(status: EngineStatus, connectionError: string | null): StatusColour {
  if (connectionError !== null || status.state === "error" || status.issues.length > 0) return "warning";
  if (status.state === "watching" || status.state === "working") return "success";
  return "default";
}

export interface StatusChipProps {
  status: EngineStatus;
  connectionError: string | null;
}

export function StatusChip({ status, connectionError }: StatusChipProps) {
  const colour = statusColour(status, connectionError);
  const icon =
    status.state === "paused" ? (
      <PauseRounded fontSize="small" />
    ) : (
      <Box
        component="span"
        aria-hidden
        sx={{
          width: 7,
          height: 7,
          borderRadius: "50%",
          bgcolor: colour === "default" ? "text.secondary" : `${colour}.main`,
          ml: "8px !important",
        }}
      />
    );
  return (
    <Chip
      size="small"
      variant="outlined"
      color={colour}
      icon={icon}
      label={statusLabel(status, connectionError)}
      sx={{ fontWeight: 650 }}
    />
  );
}
