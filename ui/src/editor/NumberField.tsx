import TextField from "@mui/material/TextField";
import { useState } from "react";

export interface NumberFieldProps {
  label: string;
  /** The stored number (bytes or days); not-a-number shows as an empty field. */
  value: number;
  /** The field's text for a stored number. */
  toText(value: number): string;
  /** The number to store for a typed text; not-a-number for an empty field. */
  parse(text: string): number;
  onChange(value: number): void;
}

/**
 * A number field that keeps the text as typed, so that "1." or "0.0" survive while the user types,
 * and takes the stored number's text again whenever that number changes from elsewhere.
 */
export function NumberField({ label, value, toText, parse, onChange }: NumberFieldProps) {
  const [text, setText] = useState(() => toText(value));
  const [shownValue, setShownValue] = useState(value);
  if (!Object.is(shownValue, value)) {
    // The stored number changed: keep the typed text when it already means that number.
    setShownValue(value);
    if (!Object.is(parse(text), value)) setText(toText(value));
  }
  return (
    <TextField
      size="small"
      type="number"
      label={label}
      value={text}
      slotProps={{ htmlInput: { min: 0, step: "any" } }}
      onChange={(event) => {
        const typed = event.target.value;
        const stored = parse(typed);
        setText(typed);
        setShownValue(stored);
        onChange(stored);
      }}
    />
  );
}
