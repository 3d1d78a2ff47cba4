import AddRounded from "@mui/icons-material/AddRounded";
import AutoAwesomeOutlined from "@mui/icons-material/AutoAwesomeOutlined";
import DeleteOutlineRounded from "@mui/icons-material/DeleteOutlineRounded";
import DownloadRounded from "@mui/icons-material/DownloadRounded";
import EditOutlined from "@mui/icons-material/EditOutlined";
import FolderOpenOutlined from "@mui/icons-material/FolderOpenOutlined";
import SearchRounded from "@mui/icons-material/SearchRounded";
import UploadRounded from "@mui/icons-material/UploadRounded";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Card from "@mui/material/Card";
import IconButton from "@mui/material/IconButton";
import InputAdornment from "@mui/material/InputAdornment";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import type { Config, Folder, Rule } from "../api/types";
import { IconTile, RuleCounters } from "./RuleCounters";
import { RuleCard } from "./RuleCard";
import { visibleRules } from "./summaries";
import { memo } from "react";

export interface RulesViewProps {
  config: Config;
  processedCount: number;
  selectedFolderId: string | null;
  searchText: string;
  disabled: boolean;
  onSearchChange(text: string): void;
  onAddFolder(): void;
  onEditFolder(folder: Folder): void;
  onRemoveFolder(folder: Folder): void;
  onImport(): void;
  onExport(): void;
  onNewRule(): void;
  onToggleRule(rule: Rule): void;
  onPreviewRule(rule: Rule): void;
  onEditRule(rule: Rule): void;
  onDuplicateRule(rule: Rule): void;
  onMoveRule(rule: Rule, step: number): void;
  onRemoveRule(rule: Rule): void;
}

function EmptyFolders({ disabled, onAddFolder }: { disabled: boolean; onAddFolder(): void }) {
  return (
    // Compact enough that its button stands clear of the footer at the window's default size, under
    // the alerts that a first start can show.
    <Card variant="outlined" sx={{ borderStyle: "dashed", px: 5, py: 3, textAlign: "center" }}>
      <Stack spacing={1.5} alignItems="center">
        <IconTile size={70}>
          <FolderOpenOutlined sx={{ fontSize: 34 }} />
        </IconTile>
        <Typography variant="h6" component="h2">
          Start with one folder
        </Typography>
        <Typography variant="body2" color="text.secondary" sx={{ maxWidth: 420 }}>
          Downloads, screenshots, incoming documents. Choose where files arrive, then create a rule that puts them in
          the right place.
        </Typography>
        <Button variant="contained" startIcon={<AddRounded />} disabled={disabled} onClick={onAddFolder}>
          Add your first folder
        </Button>
        <Typography variant="caption" color="text.secondary">
          Nothing moves until you explicitly run or enable a rule.
        </Typography>
      </Stack>
    </Card>
  );
}

function NoRules({ searching, disabled, onNewRule }: { searching: boolean; disabled: boolean; onNewRule(): void }) {
  return (
    <Card variant="outlined" sx={{ p: 5, textAlign: "center" }}>
      <Stack spacing={1.5} alignItems="center">
        <AutoAwesomeOutlined color="primary" />
        <Typography variant="h6" component="h2">
          {searching ? "No rules match that search" : "A little rule goes a long way"}
        </Typography>
        <Typography variant="body2" color="text.secondary">
          Match a filename, type, size, or age. Preview the results before turning it on.
        </Typography>
        {!searching && (
          <Button variant="outlined" startIcon={<AddRounded />} disabled={disabled} onClick={onNewRule}>
            Create your first rule
          </Button>
        )}
      </Stack>
    </Card>
  );
}

/** Memoised on its props: drawn again only when the rules, the folder or the controls' state change. */
export const RulesView = memo(function RulesView(props: RulesViewProps) {
  const { config, disabled, searchText } = props;
  const folder = config.folders.find((candidate) => candidate.id === props.selectedFolderId) ?? null;
  const rules = visibleRules(config.rules, folder ? folder.id : null, searchText);
  const noFolder = config.folders.length === 0;
  const folderName = (id: string) => config.folders.find((candidate) => candidate.id === id)?.name ?? "";
  const lastIndex = config.rules.length - 1;

  return (
    <Stack spacing={3}>
      <Stack direction="row" justifyContent="space-between" alignItems="flex-start" spacing={2}>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Typography variant="h4" component="h1" sx={{ overflowWrap: "anywhere" }}>
            {folder ? folder.name : "Your rules"}
          </Typography>
          <Typography variant="body2" color="text.secondary" sx={{ wordBreak: "break-all" }}>
            {folder ? folder.path : "Give every file a place. Let Quorrel take it from there."}
          </Typography>
        </Box>
        {folder && (
          <Stack direction="row" spacing={0.5} sx={{ flexShrink: 0 }}>
            <Tooltip title="Edit folder" describeChild>
              <span>
                <IconButton aria-label="Edit watched folder" disabled={disabled} onClick={() => props.onEditFolder(folder)}>
                  <EditOutlined />
                </IconButton>
              </span>
            </Tooltip>
            <Tooltip title="Stop watching folder" describeChild>
              <span>
                <IconButton
                  aria-label="Remove watched folder"
                  disabled={disabled}
                  onClick={() => props.onRemoveFolder(folder)}
                >
                  <DeleteOutlineRounded />
                </IconButton>
              </span>
            </Tooltip>
          </Stack>
        )}
      </Stack>

      <RuleCounters config={config} processedCount={props.processedCount} />

      {/* The buttons wrap to a line of their own before the field gets too narrow for its placeholder. */}
      <Stack direction="row" spacing={1} useFlexGap flexWrap="wrap" alignItems="center">
        <TextField
          size="small"
          placeholder="Find a rule..."
          value={searchText}
          onChange={(event) => props.onSearchChange(event.target.value)}
          inputProps={{ "aria-label": "Search rules" }}
          InputProps={{
            startAdornment: (
              <InputAdornment position="start">
                <SearchRounded fontSize="small" />
              </InputAdornment>
            ),
          }}
          sx={{ flex: "1 1 220px", minWidth: 220, maxWidth: 350 }}
        />
        <Stack direction="row" spacing={1} alignItems="center" sx={{ ml: "auto" }}>
          <Button size="small" startIcon={<DownloadRounded />} disabled={disabled} onClick={props.onImport}>
            Import
          </Button>
          <Button
            size="small"
            startIcon={<UploadRounded />}
            disabled={disabled || noFolder}
            onClick={props.onExport}
          >
            Export
          </Button>
          <Button
            variant="contained"
            startIcon={<AddRounded />}
            disabled={disabled || noFolder}
            onClick={props.onNewRule}
          >
            New rule
          </Button>
        </Stack>
      </Stack>

      {noFolder ? (
        <EmptyFolders disabled={disabled} onAddFolder={props.onAddFolder} />
      ) : rules.length === 0 ? (
        <NoRules searching={searchText !== ""} disabled={disabled} onNewRule={props.onNewRule} />
      ) : (
        <Stack spacing="12px">
          {rules.map((rule) => {
            const index = config.rules.indexOf(rule);
            return (
              <RuleCard
                key={rule.id}
                rule={rule}
                folderName={folderName(rule.folderId)}
                isFirst={index === 0}
                isLast={index === lastIndex}
                disabled={disabled}
                onToggle={() => props.onToggleRule(rule)}
                onPreview={() => props.onPreviewRule(rule)}
                onEdit={() => props.onEditRule(rule)}
                onDuplicate={() => props.onDuplicateRule(rule)}
                onMove={(step) => props.onMoveRule(rule, step)}
                onRemove={() => props.onRemoveRule(rule)}
              />
            );
          })}
          <Typography variant="caption" color="text.secondary">
            Rules run from top to bottom. The first matching enabled rule handles each file.
          </Typography>
        </Stack>
      )}
    </Stack>
  );
});
