import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import Stack from "@mui/material/Stack";
import Typography from "@mui/material/Typography";
import { appIcon } from "../theme/appIcon";

export interface LoadingScreenProps {
  connectionError: string | null;
  onRetry(): void;
}

/** Shown instead of the layout until the first snapshot arrives. */
export function LoadingScreen({ connectionError, onRetry }: LoadingScreenProps) {
  return (
    <Box sx={{ height: "100vh", display: "flex", alignItems: "center", justifyContent: "center", p: 3 }}>
      <Stack spacing={2.5} alignItems="center" sx={{ width: "100%", maxWidth: 640, textAlign: "center" }}>
        <Box component="img" src={appIcon} alt="" sx={{ width: 80, height: 80 }} />
        <Typography variant="h4" component="h1">
          Quorrel
        </Typography>
        {connectionError !== null ? (
          <>
            <Alert severity="error" sx={{ width: "100%", textAlign: "left" }}>
              {connectionError}
            </Alert>
            <Typography variant="body2" color="text.secondary">
              The native engine is unavailable. Open the desktop app; the browser page alone cannot watch folders.
            </Typography>
            <Button variant="text" onClick={onRetry}>
              Retry connection
            </Button>
          </>
        ) : (
          <CircularProgress size={24} aria-label="Loading Quorrel" />
        )}
      </Stack>
    </Box>
  );
}
