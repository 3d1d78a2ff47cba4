import Dialog from "@mui/material/Dialog";
import DialogTitle from "@mui/material/DialogTitle";
import type { ReactNode } from "react";
import { useId } from "react";

export interface AppDialogProps {
  title: ReactNode;
  /** The widest the dialog may grow, in pixels. */
  maxWidth: number;
  /** While true (`controlsDisabled`), Escape and a click outside leave the dialog open. */
  busy: boolean;
  /** Escape or a click outside, while controls are enabled. */
  onDismiss(): void;
  children: ReactNode;
}

/** The frame every dialog of the page shares: titled, width-bounded, and not dismissable while busy. */
export function AppDialog({ title, maxWidth, busy, onDismiss, children }: AppDialogProps) {
  const titleId = useId();
  return (
    <Dialog
      open
      fullWidth
      maxWidth={false}
      PaperProps={{ sx: { maxWidth } }}
      onClose={() => {
        if (!busy) onDismiss();
      }}
      aria-labelledby={titleId}
    >
      <DialogTitle id={titleId} sx={{ overflowWrap: "anywhere" }}>
        {title}
      </DialogTitle>
      {children}
    </Dialog>
  );
}
