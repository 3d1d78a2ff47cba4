import CssBaseline from "@mui/material/CssBaseline";
import { ThemeProvider } from "@mui/material/styles";
import { useMemo } from "react";
import type { Transport } from "./api/transport";
import { buildTheme } from "./theme/theme";

export interface AppProps {
  transport: Transport;
}

export function App(_props: AppProps) {
  const theme = useMemo(() => buildTheme(false), []);
  return (
    <ThemeProvider theme={theme}>
      <CssBaseline />
    </ThemeProvider>
  );
}
