import TableCell from "@mui/material/TableCell";
import TableRow from "@mui/material/TableRow";
import Typography from "@mui/material/Typography";
import { memo } from "react";
import type { ActivityEntry } from "../api/types";
import { formatDateTime } from "../common/dates";
import { baseName } from "../common/text";
import { OutcomeChip } from "./OutcomeChip";

export interface ActivityRowProps {
  /** One entry of the activity log, as the snapshot carries it. */
  entry: ActivityEntry;
}

const cell = { verticalAlign: "top", py: "14.4px" } as const;
const wrapAnywhere = { overflowWrap: "anywhere" } as const;

/**
 * One activity entry: the file with its rule, destinations and message, the result and the time. Drawn
 * again only when its entry changes: polling keeps an unchanged entry's object.
 */
export const ActivityRow = memo(function ActivityRow({ entry }: ActivityRowProps) {
  return (
    <TableRow>
      <TableCell sx={{ ...cell, maxWidth: 450 }}>
        <Typography variant="body2" sx={{ fontWeight: 650, ...wrapAnywhere }}>
          {baseName(entry.source)}
        </Typography>
        <Typography variant="caption" component="p" color="text.secondary">
          {entry.ruleName}
        </Typography>
        <Typography variant="caption" component="p" sx={wrapAnywhere}>
          {entry.source}
        </Typography>
        {entry.destinations.map((destination, index) => (
          <Typography key={index} variant="caption" component="p" sx={wrapAnywhere}>
            To: {destination}
          </Typography>
        ))}
        <Typography
          variant="caption"
          component="p"
          color={entry.outcome === "error" ? "error" : "text.secondary"}
          sx={wrapAnywhere}
        >
          {entry.message}
        </Typography>
      </TableCell>
      <TableCell sx={cell}>
        <OutcomeChip outcome={entry.outcome} />
      </TableCell>
      <TableCell sx={cell}>
        <Typography variant="caption" color="text.secondary">
          {formatDateTime(entry.timestamp)}
        </Typography>
      </TableCell>
    </TableRow>
  );
});
