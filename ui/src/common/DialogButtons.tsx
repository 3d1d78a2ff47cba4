import Button from "@mui/material/Button";
import DialogActions from "@mui/material/DialogActions";

export interface DialogButtonsProps {
  /** `controlsDisabled`: both buttons wait while it is true. */
  busy: boolean;
  label: string;
  /** Further reasons the filled button is off (an incomplete form). */
  incomplete?: boolean;
  colour?: "primary" | "error";
  onCancel(): void;
  onConfirm(): void;
}

/** "Cancel" and one filled button, the bottom of a dialog that does one thing. */
export function DialogButtons({ busy, label, incomplete = false, colour = "primary", onCancel, onConfirm }: DialogButtonsProps) {
  return (
    <DialogActions>
      <Button disabled={busy} onClick={onCancel}>
        Cancel
      </Button>
      <Button variant="contained" color={colour} disabled={busy || incomplete} onClick={onConfirm}>
        {label}
      </Button>
    </DialogActions>
  );
}
