import Alert from "@mui/material/Alert";
import Snackbar from "@mui/material/Snackbar";
import type { ToastMessage } from "../api/types";

export const TOAST_DURATION_MS = 6500;

export interface ToastProps {
  toast: ToastMessage | null;
  onClose(): void;
}

/** A transient message at the bottom of the window; it hides itself after 6500 ms. */
export function Toast({ toast, onClose }: ToastProps) {
  return (
    <Snackbar
      open={toast !== null}
      autoHideDuration={TOAST_DURATION_MS}
      anchorOrigin={{ vertical: "bottom", horizontal: "center" }}
      onClose={(_event, reason) => {
        if (reason !== "clickaway") onClose();
      }}
    >
      {toast ? (
        <Alert variant="filled" severity={toast.severity ?? "info"} onClose={onClose} sx={{ width: "100%" }}>
          {toast.message}
        </Alert>
      ) : undefined}
    </Snackbar>
  );
}
