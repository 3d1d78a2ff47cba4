import HistoryIcon from "@mui/icons-material/History";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Card from "@mui/material/Card";
import Stack from "@mui/material/Stack";
import Table from "@mui/material/Table";
import TableBody from "@mui/material/TableBody";
import TableCell from "@mui/material/TableCell";
import TableHead from "@mui/material/TableHead";
import TableRow from "@mui/material/TableRow";
import Typography from "@mui/material/Typography";
import type { ActivityEntry } from "../api/types";
import { ActivityRow, FILE_COLUMN_WIDTH } from "./ActivityRow";
import { memo } from "react";

export interface ActivityViewProps {
  /** The snapshot's `activity`, newest first, shown in the order received. */
  activity: ActivityEntry[];
  /** `controlsDisabled`: disables "Retry failures" and "Clear". */
  controlsDisabled: boolean;
  /** Opens the retry confirmation (`retryConfirmation`). */
  onRetryFailures(): void;
  /** Opens the clear confirmation (`clearConfirmation`). */
  onClear(): void;
}

/** The activity log: what happened to which file, and the way to retry failures or clear the log. */
export const ActivityView = memo(function ActivityView({
  activity,
  controlsDisabled,
  onRetryFailures,
  onClear,
}: ActivityViewProps) {
  return (
    <Stack spacing={2.5}>
      <Stack direction="row" spacing={2} alignItems="flex-start" justifyContent="space-between">
        <Box>
          {/* Focusable by the page alone: a run from a preview brings the user here. */}
          <Typography variant="h4" component="h1" tabIndex={-1} sx={{ "&:focus": { outline: "none" } }}>
            A clear paper trail
          </Typography>
          <Typography variant="body2" color="text.secondary">
            See what happened, and what needs your attention.
          </Typography>
        </Box>
        <Stack direction="row" spacing={1}>
          <Button onClick={onRetryFailures} disabled={controlsDisabled}>
            Retry failures
          </Button>
          <Button color="inherit" onClick={onClear} disabled={controlsDisabled || activity.length === 0}>
            Clear
          </Button>
        </Stack>
      </Stack>
      {activity.length > 0 ? (
        <Card variant="outlined">
          <Table size="small" aria-label="Activity">
            <TableHead>
              <TableRow>
                <TableCell sx={{ width: FILE_COLUMN_WIDTH, maxWidth: FILE_COLUMN_WIDTH }}>File / rule</TableCell>
                <TableCell>Result</TableCell>
                <TableCell>When</TableCell>
              </TableRow>
            </TableHead>
            <TableBody>
              {activity.map((entry) => (
                <ActivityRow key={entry.id} entry={entry} />
              ))}
            </TableBody>
          </Table>
        </Card>
      ) : (
        <Card variant="outlined" sx={{ p: 5, textAlign: "center" }}>
          <HistoryIcon sx={{ fontSize: 38, color: "text.secondary" }} />
          <Typography variant="h6" component="h2">
            Nothing filed yet
          </Typography>
          <Typography variant="body2" color="text.secondary">
            Completed, skipped, and failed actions will appear here. Previews do not change files.
          </Typography>
        </Card>
      )}
      <Typography variant="caption" color="text.secondary">
        Showing up to 200 of the latest 1,000 activity entries. Activity is not a file backup or an Undo system.
      </Typography>
    </Stack>
  );
});
