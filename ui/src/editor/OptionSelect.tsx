import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";

export interface SelectOption<T extends string> {
  value: T;
  label: string;
}

export interface OptionSelectProps<T extends string> {
  /** The visible label, which is also the accessible name. */
  label?: string;
  /** The accessible name of a select without a visible label. */
  ariaLabel?: string;
  options: ReadonlyArray<SelectOption<T>>;
  value: T;
  /** Called only with a listed value other than the current one. */
  onChange(value: T): void;
  size?: "small" | "medium";
  minWidth?: number;
  fullWidth?: boolean;
  disabled?: boolean;
}

/**
 * A select that hands back only the values it lists, so a record edited through it never holds a
 * value the backend's strict reader would refuse.
 */
export function OptionSelect<T extends string>({
  label,
  ariaLabel,
  options,
  value,
  onChange,
  size,
  minWidth,
  fullWidth,
  disabled,
}: OptionSelectProps<T>) {
  return (
    <TextField
      select
      size={size}
      label={label}
      fullWidth={fullWidth}
      disabled={disabled}
      sx={minWidth === undefined ? undefined : { minWidth }}
      value={value}
      // The name is given outright rather than by reference to the label and the shown value:
      // WebKitGTK's accessibility bridge turns that reference into a relation to the combo box
      // itself, and a screen reader then speaks the value ("Light") instead of the label.
      slotProps={{
        htmlInput: { "aria-label": ariaLabel ?? label },
        select: { SelectDisplayProps: { "aria-labelledby": undefined } as object },
      }}
      onChange={(event) => {
        const chosen = options.find((option) => option.value === event.target.value);
        if (chosen !== undefined && chosen.value !== value) onChange(chosen.value);
      }}
    >
      {options.map((option) => (
        <MenuItem key={option.value} value={option.value}>
          {option.label}
        </MenuItem>
      ))}
    </TextField>
  );
}
