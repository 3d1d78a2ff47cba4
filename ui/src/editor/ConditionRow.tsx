import DeleteOutlined from "@mui/icons-material/DeleteOutlined";
import Box from "@mui/material/Box";
import Checkbox from "@mui/material/Checkbox";
import FormControlLabel from "@mui/material/FormControlLabel";
import IconButton from "@mui/material/IconButton";
import Stack from "@mui/material/Stack";
import type { Condition } from "../api/types";
import { ConditionValue } from "./ConditionValue";
import { EditorBox } from "./EditorBox";
import { PROPERTY_OPTIONS } from "./editorOptions";
import { OptionSelect } from "./OptionSelect";
import { defaultCondition } from "./ruleDefaults";

export interface ConditionRowProps {
  condition: Condition;
  /** Position in the rule's list, counted from 0. */
  index: number;
  /** False while this is the rule's only condition. */
  removable: boolean;
  /** Replaces this condition in the working copy. */
  onChange(condition: Condition): void;
  onRemove(): void;
}

/** One condition of the rule editor: its property, comparison and value, in a bordered box. */
export function ConditionRow({ condition, index, removable, onChange, onRemove }: ConditionRowProps) {
  const position = index + 1;
  return (
    <EditorBox label={`Condition ${position}`}>
      <Stack direction="row" spacing={1.5} alignItems="flex-start">
        <OptionSelect
          size="small"
          label="Property"
          minWidth={155}
          options={PROPERTY_OPTIONS}
          value={condition.field}
          onChange={(field) => onChange(defaultCondition(field))}
        />
        <ConditionValue condition={condition} onChange={onChange} />
        <Box sx={{ flexShrink: 0, ml: "auto !important" }}>
          <IconButton aria-label={`Remove condition ${position}`} disabled={!removable} onClick={onRemove}>
            <DeleteOutlined />
          </IconButton>
        </Box>
      </Stack>
      {condition.field === "name" && (
        <FormControlLabel
          sx={{ mt: 0.5 }}
          control={
            <Checkbox
              size="small"
              checked={condition.caseSensitive}
              onChange={(event) => onChange({ ...condition, caseSensitive: event.target.checked })}
            />
          }
          label="Case-sensitive"
        />
      )}
    </EditorBox>
  );
}
