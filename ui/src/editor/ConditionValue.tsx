import TextField from "@mui/material/TextField";
import type { Condition } from "../api/types";
import { numberOperatorOptions } from "./editorOptions";
import { NumberField } from "./NumberField";
import { OptionSelect } from "./OptionSelect";
import { textOperatorOptions } from "./ruleDefaults";
import { ageFieldText, parseAgeField, parseSizeField, sizeFieldText } from "./ruleEdits";
import { extensionListRefused, matchesOnlyPassedOver } from "./unfinishedNames";

export interface ConditionValueProps {
  condition: Condition;
  onChange(condition: Condition): void;
}

/** The comparison and value fields of one condition, which depend on its property. */
export function ConditionValue({ condition, onChange }: ConditionValueProps) {
  switch (condition.field) {
    case "name":
      return (
        <>
          <OptionSelect
            size="small"
            label="Comparison"
            minWidth={165}
            options={textOperatorOptions}
            value={condition.operator}
            onChange={(operator) => onChange({ ...condition, operator })}
          />
          <TextField
            size="small"
            fullWidth
            label={condition.operator === "matches" ? "Regular expression" : "Text"}
            error={matchesOnlyPassedOver(condition)}
            value={condition.value}
            onChange={(event) => onChange({ ...condition, value: event.target.value })}
          />
        </>
      );
    case "extension":
      return (
        <TextField
          size="small"
          fullWidth
          label="Extensions"
          helperText="Comma-separated, for example: pdf, jpg, tar.gz"
          // Marked where a preview would be refused, so the field that is wrong is the one that shows it.
          error={extensionListRefused(condition.value) || matchesOnlyPassedOver(condition)}
          value={condition.value}
          onChange={(event) => onChange({ ...condition, value: event.target.value })}
        />
      );
    case "size":
    case "modifiedAge": {
      const size = condition.field === "size";
      return (
        <>
          <OptionSelect
            size="small"
            label="Comparison"
            minWidth={150}
            options={numberOperatorOptions(condition.field)}
            value={condition.operator}
            onChange={(operator) => onChange({ ...condition, operator })}
          />
          <NumberField
            key={condition.field}
            label={size ? "Size (MiB)" : "Age (days)"}
            value={condition.value}
            toText={size ? sizeFieldText : ageFieldText}
            parse={size ? parseSizeField : parseAgeField}
            onChange={(value) => onChange({ ...condition, value })}
          />
        </>
      );
    }
  }
}
