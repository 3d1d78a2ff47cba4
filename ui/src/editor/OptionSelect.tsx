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
      slotProps={ariaLabel === undefined ? undefined : { htmlInput: { "aria-label": ariaLabel } }}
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
