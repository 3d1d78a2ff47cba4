import ArrowDownwardRounded from "@mui/icons-material/ArrowDownwardRounded";
import ArrowUpwardRounded from "@mui/icons-material/ArrowUpwardRounded";
import ContentCopyRounded from "@mui/icons-material/ContentCopyRounded";
import DeleteOutlineRounded from "@mui/icons-material/DeleteOutlineRounded";
import DriveFileMoveOutlined from "@mui/icons-material/DriveFileMoveOutlined";
import EditOutlined from "@mui/icons-material/EditOutlined";
import VisibilityOutlined from "@mui/icons-material/VisibilityOutlined";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Card from "@mui/material/Card";
import Chip from "@mui/material/Chip";
import Divider from "@mui/material/Divider";
import IconButton from "@mui/material/IconButton";
import Stack from "@mui/material/Stack";
import Switch from "@mui/material/Switch";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import type { ReactNode } from "react";
import type { Rule } from "../api/types";
import { IconTile } from "./RuleCounters";
import { actionSummary, conditionSummary } from "./summaries";

export interface RuleCardProps {
  rule: Rule;
  folderName: string;
  isFirst: boolean;
  isLast: boolean;
  disabled: boolean;
  onToggle(): void;
  onPreview(): void;
  onEdit(): void;
  onDuplicate(): void;
  onMove(step: number): void;
  onRemove(): void;
}

function firstActionIcon(rule: Rule): ReactNode {
  switch (rule.actions[0]?.kind) {
    case "copy":
      return <ContentCopyRounded />;
    case "rename":
      return <EditOutlined />;
    case "trash":
      return <DeleteOutlineRounded />;
    default:
      return <DriveFileMoveOutlined />;
  }
}

function SmallIconButton(props: {
  title: string;
  label: string;
  disabled: boolean;
  onClick(): void;
  children: ReactNode;
}) {
  return (
    <Tooltip title={props.title} describeChild>
      <span>
        <IconButton size="small" aria-label={props.label} disabled={props.disabled} onClick={props.onClick}>
          {props.children}
        </IconButton>
      </span>
    </Tooltip>
  );
}

export function RuleCard(props: RuleCardProps) {
  const { rule, disabled } = props;
  return (
    <Card
      variant="outlined"
      component="article"
      aria-label={rule.name}
      sx={{
        borderLeftWidth: 3,
        borderLeftColor: rule.enabled ? "primary.main" : "divider",
        transition: "border-left-color 0.2s",
      }}
    >
      <Stack direction="row" spacing={2} alignItems="flex-start" sx={{ p: 2 }}>
        <IconTile size={42}>{firstActionIcon(rule)}</IconTile>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Stack direction="row" spacing={1} alignItems="center">
            <Typography sx={{ fontWeight: 700, minWidth: 0, overflowWrap: "anywhere" }}>{rule.name}</Typography>
            {!rule.enabled && <Chip size="small" label="Disabled" sx={{ height: 20, fontSize: 10, flexShrink: 0 }} />}
          </Stack>
          <Typography variant="caption" component="p" color="text.secondary" sx={{ overflowWrap: "anywhere" }}>
            {props.folderName} · {rule.matchMode === "any" ? "Any" : "All"} conditions
          </Typography>
          <Box sx={{ display: "flex", flexWrap: "wrap", gap: 0.75, my: 1 }}>
            {rule.conditions.map((condition, index) => (
              <Chip
                key={index}
                size="small"
                variant="outlined"
                label={conditionSummary(condition)}
                sx={{
                  fontSize: 11,
                  minHeight: 24,
                  height: "auto",
                  maxWidth: "100%",
                  "& .MuiChip-label": { whiteSpace: "normal", overflowWrap: "anywhere", py: 0.25 },
                }}
              />
            ))}
          </Box>
          <Typography variant="body2" color="text.secondary" sx={{ wordBreak: "break-all", whiteSpace: "pre-wrap" }}>
            {rule.actions.map(actionSummary).join("  →  ")}
          </Typography>
        </Box>
        <Switch
          sx={{ flexShrink: 0 }}
          checked={rule.enabled}
          disabled={disabled}
          onChange={props.onToggle}
          inputProps={{ role: "switch", "aria-label": `${rule.enabled ? "Disable" : "Enable"} ${rule.name}` }}
        />
      </Stack>
      <Divider />
      <Stack direction="row" alignItems="center" justifyContent="space-between" sx={{ px: 1.5, py: 0.75 }}>
        <Stack direction="row" spacing={0.5} alignItems="center">
          <Button
            size="small"
            startIcon={<VisibilityOutlined />}
            aria-label={`Preview ${rule.name}`}
            disabled={disabled}
            onClick={props.onPreview}
          >
            Preview
          </Button>
          <Button
            size="small"
            startIcon={<EditOutlined />}
            aria-label={`Edit ${rule.name}`}
            disabled={disabled}
            onClick={props.onEdit}
          >
            Edit
          </Button>
          <SmallIconButton
            title="Duplicate as a disabled rule"
            label={`Duplicate ${rule.name}`}
            disabled={disabled}
            onClick={props.onDuplicate}
          >
            <ContentCopyRounded fontSize="small" />
          </SmallIconButton>
        </Stack>
        <Stack direction="row" spacing={0.5} alignItems="center">
          <SmallIconButton
            title="Higher priority"
            label={`Move ${rule.name} up`}
            disabled={disabled || props.isFirst}
            onClick={() => props.onMove(-1)}
          >
            <ArrowUpwardRounded fontSize="small" />
          </SmallIconButton>
          <SmallIconButton
            title="Lower priority"
            label={`Move ${rule.name} down`}
            disabled={disabled || props.isLast}
            onClick={() => props.onMove(1)}
          >
            <ArrowDownwardRounded fontSize="small" />
          </SmallIconButton>
          <SmallIconButton title="Remove rule" label={`Remove ${rule.name}`} disabled={disabled} onClick={props.onRemove}>
            <DeleteOutlineRounded fontSize="small" />
          </SmallIconButton>
        </Stack>
      </Stack>
    </Card>
  );
}
