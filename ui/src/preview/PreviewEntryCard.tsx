import Card from "@mui/material/Card";
import Chip from "@mui/material/Chip";
import Stack from "@mui/material/Stack";
import Typography from "@mui/material/Typography";
import type { PreviewEntry } from "../api/types";
import { baseName } from "../common/text";
import { formatBytes } from "./formatBytes";
import { entryChipLabel, isBlockedEntry, RESUMING_TEXT, stepText } from "./previewModel";

export interface PreviewEntryCardProps {
  /** One entry of the preview, shown as received. */
  entry: PreviewEntry;
}

/** One file of a preview: its name and state, its path, why it is blocked, and its planned steps. */
export function PreviewEntryCard({ entry }: PreviewEntryCardProps) {
  const blocked = isBlockedEntry(entry);
  const name = baseName(entry.source);
  return (
    <Card variant="outlined" sx={{ p: 2 }} component="article" aria-label={name}>
      <Stack direction="row" spacing={1} alignItems="flex-start" justifyContent="space-between">
        <Typography sx={{ fontWeight: 650, wordBreak: "break-word", minWidth: 0 }}>{name}</Typography>
        <Chip
          size="small"
          color={blocked ? "warning" : "default"}
          label={entryChipLabel(entry, formatBytes)}
          sx={{ flexShrink: 0 }}
        />
      </Stack>
      <Typography variant="caption" component="p" color="text.secondary" sx={{ wordBreak: "break-all" }}>
        {entry.source}
      </Typography>
      {blocked && (
        <Typography variant="body2" color="warning.main" sx={{ mt: 1 }}>
          {entry.blocked}
        </Typography>
      )}
      {entry.resuming && (
        <Typography variant="body2" sx={{ mt: 1 }}>
          {RESUMING_TEXT}
        </Typography>
      )}
      {!entry.previouslyProcessed &&
        entry.steps.map((step, index) => (
          <Typography key={index} variant="body2" color="text.secondary" sx={{ wordBreak: "break-all" }}>
            {stepText(step, index)}
          </Typography>
        ))}
    </Card>
  );
}
