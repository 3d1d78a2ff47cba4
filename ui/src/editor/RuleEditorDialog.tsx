import Add from "@mui/icons-material/Add";
import Close from "@mui/icons-material/Close";
import VisibilityOutlined from "@mui/icons-material/VisibilityOutlined";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import Divider from "@mui/material/Divider";
import IconButton from "@mui/material/IconButton";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import { useState } from "react";
import type { Action, Condition, Rule, RuleEditSession } from "../api/types";
import { AppDialog } from "../common/AppDialog";
import { deepCopy } from "../common/text";
import { useFolderChooser } from "../common/useFolderChooser";
import { ActionRow } from "./ActionRow";
import { ConditionRow } from "./ConditionRow";
import { COLLISION_OPTIONS, MATCH_MODE_OPTIONS } from "./editorOptions";
import { OptionSelect } from "./OptionSelect";
import { defaultAction, defaultCondition, MAX_ACTIONS, MAX_CONDITIONS } from "./ruleDefaults";
import { removeAt, replaceAt, swapAt } from "./ruleEdits";
import { passedOverWarning, ruleMatchesOnlyPassedOver } from "./unfinishedNames";
import { validateRule } from "./validateRule";

export const REVIEW_NOTICE =
  "Saving leaves this rule disabled for review. Preview it, then enable it from the rule list. Destinations " +
  "cannot be watched folders. Subfolder destinations are allowed when that watched folder's Include subfolders " +
  "setting is off.";

export interface RuleEditorDialogProps {
  /** The open editor's session: its `rule` starts the working copy, its `config` gives the folders. */
  session: RuleEditSession;
  /** `controlsDisabled`: disables the close, Preview, Cancel and Save buttons (never the fields). */
  busy: boolean;
  /** `actionError`: a refused save or preview, shown unless the dialog has an error of its own. */
  error: string | null;
  /** The native folder chooser; null when the user cancelled. */
  chooseFolder(startPath?: string | null): Promise<string | null>;
  /** Cancel, the close button, Escape or a click outside (the last three only while controls are enabled). */
  onCancel(): void;
  /** Save the working copy, handed over with `enabled` false. */
  onSave(rule: Rule): void;
  /** Preview the working copy as it stands, unsaved. */
  onPreview(rule: Rule): void;
}

/** Creates or edits one rule on a working copy; nothing is sent before Preview or Save. */
export function RuleEditorDialog({ session, busy, error, chooseFolder, onCancel, onSave, onPreview }: RuleEditorDialogProps) {
  const [rule, setRule] = useState<Rule>(() => deepCopy(session.rule));
  const { chooserError, browse } = useFolderChooser(chooseFolder);
  const problem = validateRule(rule);
  const shownError = chooserError ?? error;
  const folderOptions = session.config.folders.map((folder) => ({ value: folder.id, label: folder.name }));
  const lastIsTrash = rule.actions.length > 0 && rule.actions[rule.actions.length - 1].kind === "trash";

  const setCondition = (index: number, condition: Condition) =>
    setRule((current) => ({ ...current, conditions: replaceAt(current.conditions, index, condition) }));
  const setAction = (index: number, action: Action) =>
    setRule((current) => ({ ...current, actions: replaceAt(current.actions, index, action) }));

  const chooseDestination = (index: number) => {
    const action = rule.actions[index];
    if (action.kind !== "move" && action.kind !== "copy") return;
    void browse(action.destination === "" ? null : action.destination, (chosen) =>
      setRule((current) => {
        const now = current.actions[index];
        if (now === undefined || (now.kind !== "move" && now.kind !== "copy")) return current;
        return { ...current, actions: replaceAt(current.actions, index, { ...now, destination: chosen }) };
      }),
    );
  };

  return (
    <AppDialog
      title={session.rule.name !== "" ? "Edit rule" : "Create a rule"}
      maxWidth={900}
      busy={busy}
      onDismiss={onCancel}
    >
      <IconButton
        aria-label="Close rule editor"
        disabled={busy}
        onClick={onCancel}
        sx={{ position: "absolute", top: 12, right: 12 }}
      >
        <Close />
      </IconButton>
      <DialogContent dividers>
        <Stack spacing={2.5}>
          {shownError !== null && <Alert severity="error">{shownError}</Alert>}
          <Stack direction="row" spacing={2}>
            <TextField
              autoFocus
              fullWidth
              label="Rule name"
              placeholder="File my PDF documents"
              value={rule.name}
              onChange={(event) => setRule((current) => ({ ...current, name: event.target.value }))}
            />
            <OptionSelect
              fullWidth
              label="Watched folder"
              options={folderOptions}
              value={rule.folderId}
              onChange={(folderId) => setRule((current) => ({ ...current, folderId }))}
            />
          </Stack>

          <Stack direction="row" spacing={1.5} alignItems="center">
            <Typography sx={{ fontWeight: 700 }}>When</Typography>
            <OptionSelect
              size="small"
              ariaLabel="Condition matching"
              options={MATCH_MODE_OPTIONS}
              value={rule.matchMode}
              onChange={(matchMode) => setRule((current) => ({ ...current, matchMode }))}
            />
            <Typography color="text.secondary">match a file</Typography>
          </Stack>
          <Stack spacing={1.5}>
            {rule.conditions.map((condition, index) => (
              <ConditionRow
                key={index}
                condition={condition}
                index={index}
                removable={rule.conditions.length > 1}
                onChange={(changed) => setCondition(index, changed)}
                onRemove={() => setRule((current) => ({ ...current, conditions: removeAt(current.conditions, index) }))}
              />
            ))}
          </Stack>
          {ruleMatchesOnlyPassedOver(rule) && <Alert severity="warning">{passedOverWarning()}</Alert>}
          <Box>
            <Button
              startIcon={<Add />}
              disabled={rule.conditions.length >= MAX_CONDITIONS}
              onClick={() =>
                setRule((current) => ({ ...current, conditions: [...current.conditions, defaultCondition("name")] }))
              }
            >
              Add condition
            </Button>
          </Box>

          <Divider />

          <Typography sx={{ fontWeight: 700 }}>Then do this, in order</Typography>
          <Stack spacing={1.5}>
            {rule.actions.map((action, index) => (
              <ActionRow
                key={index}
                action={action}
                index={index}
                count={rule.actions.length}
                onChange={(changed) => setAction(index, changed)}
                onRemove={() => setRule((current) => ({ ...current, actions: removeAt(current.actions, index) }))}
                onMove={(step) => setRule((current) => ({ ...current, actions: swapAt(current.actions, index, step) }))}
                onChooseDestination={() => chooseDestination(index)}
              />
            ))}
          </Stack>
          <Box>
            <Button
              startIcon={<Add />}
              disabled={rule.actions.length >= MAX_ACTIONS || lastIsTrash}
              onClick={() => setRule((current) => ({ ...current, actions: [...current.actions, defaultAction("rename")] }))}
            >
              Add action
            </Button>
          </Box>

          <OptionSelect
            fullWidth
            label="If a destination file already exists"
            options={COLLISION_OPTIONS}
            value={rule.collision}
            onChange={(collision) => setRule((current) => ({ ...current, collision }))}
          />
          <Alert severity="info">{REVIEW_NOTICE}</Alert>
        </Stack>
      </DialogContent>
      <DialogActions>
        <Tooltip title={problem ?? "Inspect matches without changing files"} describeChild>
          <Box component="span" sx={{ mr: "auto" }}>
            <Button
              startIcon={<VisibilityOutlined />}
              disabled={busy || problem !== undefined}
              onClick={() => onPreview(rule)}
            >
              Preview
            </Button>
          </Box>
        </Tooltip>
        <Button disabled={busy} onClick={onCancel}>
          Cancel
        </Button>
        <Tooltip title={problem ?? ""} describeChild>
          <span>
            <Button
              variant="contained"
              disabled={busy || problem !== undefined}
              onClick={() => onSave({ ...rule, enabled: false })}
            >
              Save rule
            </Button>
          </span>
        </Tooltip>
      </DialogActions>
    </AppDialog>
  );
}
