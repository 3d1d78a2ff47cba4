import ArrowDownward from "@mui/icons-material/ArrowDownward";
import ArrowUpward from "@mui/icons-material/ArrowUpward";
import DeleteOutlined from "@mui/icons-material/DeleteOutlined";
import FolderOpenOutlined from "@mui/icons-material/FolderOpenOutlined";
import IconButton from "@mui/material/IconButton";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import type { Action } from "../api/types";
import { EditorBox } from "./EditorBox";
import { ACTION_OPTIONS } from "./editorOptions";
import { OptionSelect } from "./OptionSelect";
import { defaultAction } from "./ruleDefaults";

export const TEMPLATE_HINT =
  "{name}, {name:lower}, {name:upper}, {name:snake}, {name:kebab}, {ext}, {year}, {month}, {day}. " +
  "{ext} includes the dot; dates use the file's last-modified date.";

export interface ActionRowProps {
  action: Action;
  /** Position in the rule's list, counted from 0. */
  index: number;
  /** The number of actions of the rule: the first cannot move up, the last not down, a lone one not go. */
  count: number;
  /** Replaces this action in the working copy. */
  onChange(action: Action): void;
  onRemove(): void;
  /** Exchanges this action with its neighbour above (-1) or below (+1). */
  onMove(step: -1 | 1): void;
  /** Opens the folder chooser for this move or copy action's destination. */
  onChooseDestination(): void;
}

/** One action of the rule editor: its kind, its destination or template, and its place in the order. */
export function ActionRow({ action, index, count, onChange, onRemove, onMove, onChooseDestination }: ActionRowProps) {
  const position = index + 1;
  return (
    <EditorBox label={`Action ${position}`}>
      <Stack direction="row" spacing={1.5} alignItems="center">
        <Typography variant="caption" color="text.secondary" sx={{ minWidth: 12 }}>
          {position}
        </Typography>
        <OptionSelect
          size="small"
          label="Action"
          minWidth={155}
          options={ACTION_OPTIONS}
          value={action.kind}
          onChange={(kind) => onChange(defaultAction(kind))}
        />
        {(action.kind === "move" || action.kind === "copy") && (
          <>
            <TextField
              size="small"
              fullWidth
              label="Destination folder"
              value={action.destination}
              onChange={(event) => onChange({ ...action, destination: event.target.value })}
            />
            <Tooltip title="Choose destination" describeChild>
              <IconButton aria-label={`Choose destination ${position}`} onClick={onChooseDestination}>
                <FolderOpenOutlined />
              </IconButton>
            </Tooltip>
          </>
        )}
        {action.kind === "rename" && (
          <TextField
            size="small"
            fullWidth
            label="Filename template"
            value={action.template}
            onChange={(event) => onChange({ ...action, template: event.target.value })}
          />
        )}
        {action.kind === "trash" && (
          <Typography variant="body2" color="text.secondary" sx={{ flexGrow: 1 }}>
            Uses the OS Trash / Recycle Bin. Never permanently deletes.
          </Typography>
        )}
        <Stack direction="row" sx={{ flexShrink: 0, ml: "auto !important" }}>
          <IconButton size="small" aria-label={`Move action ${position} up`} disabled={index === 0} onClick={() => onMove(-1)}>
            <ArrowUpward fontSize="small" />
          </IconButton>
          <IconButton
            size="small"
            aria-label={`Move action ${position} down`}
            disabled={index === count - 1}
            onClick={() => onMove(1)}
          >
            <ArrowDownward fontSize="small" />
          </IconButton>
          <IconButton size="small" aria-label={`Remove action ${position}`} disabled={count === 1} onClick={onRemove}>
            <DeleteOutlined fontSize="small" />
          </IconButton>
        </Stack>
      </Stack>
      {action.kind === "rename" && (
        <Typography variant="caption" component="p" color="text.secondary" sx={{ mt: 1 }}>
          {TEMPLATE_HINT}
        </Typography>
      )}
    </EditorBox>
  );
}
