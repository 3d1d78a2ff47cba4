import { createTheme, type Theme } from "@mui/material/styles";
import type { ThemeMode } from "../api/types";

export const FONT_FAMILY = '-apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif';

const palettes = {
  light: {
    primary: "#704CCD",
    secondary: "#258F88",
    background: "#F7F7FB",
    surface: "#FFFFFF",
    text: "#27283C",
    // Darkened from #74758A, the least that reaches 4.5:1 on the page, the surfaces and a selected
    // sidebar entry, where the rule count sits.
    textSecondary: "#6C6D81",
    divider: "#E9E8F1",
    // The toolkit's #ED6C02 reaches only 3.1:1 on white; this shade of it passes 4.5:1 on the page
    // and carries white text on a filled button or alert.
    warning: "#B95402",
  },
  dark: {
    primary: "#AB93FF",
    secondary: "#258F88",
    background: "#10131E",
    surface: "#191E2C",
    text: "#EDF0FA",
    textSecondary: "#A4AEC3",
    divider: "#2B3244",
    warning: undefined,
  },
} as const;

/** Dark when the saved theme is "dark", or "system" while the web view prefers dark; light before any snapshot. */
export function isDark(theme: ThemeMode | undefined, systemPrefersDark: boolean): boolean {
  return theme === "dark" || (theme === "system" && systemPrefersDark);
}

const SEVERITIES = ["success", "info", "warning", "error"] as const;

export function buildTheme(dark: boolean): Theme {
  const colours = dark ? palettes.dark : palettes.light;
  return createTheme({
    palette: {
      mode: dark ? "dark" : "light",
      // A filled button or alert gets white text only where white reaches 4.5:1 on it, dark text
      // otherwise (the dark theme's red "Remove" button among them).
      contrastThreshold: 4.5,
      ...(colours.warning ? { warning: { main: colours.warning } } : {}),
      primary: { main: colours.primary },
      secondary: { main: colours.secondary },
      background: { default: colours.background, paper: colours.surface },
      text: { primary: colours.text, secondary: colours.textSecondary },
      divider: colours.divider,
    },
    shape: { borderRadius: 12 },
    typography: {
      fontFamily: FONT_FAMILY,
      h4: { fontWeight: 750, letterSpacing: "-0.9px" },
      h6: { fontWeight: 700, letterSpacing: "-0.3px" },
      body2: { lineHeight: 1.65 },
      button: { textTransform: "none", fontWeight: 650 },
    },
    components: {
      MuiButton: {
        defaultProps: { disableElevation: true },
        styleOverrides: { root: { borderRadius: 9 } },
      },
      MuiPaper: {
        styleOverrides: { root: { backgroundImage: "none" } },
      },
      // The toolkit fills a dark theme's alert with the severity's dark shade, under text chosen for
      // the main one; filling it with the main shade keeps text and fill apart.
      MuiAlert: {
        variants: SEVERITIES.map((severity) => ({
          props: { variant: "filled" as const, severity },
          style: ({ theme }: { theme: Theme }) => ({
            backgroundColor: theme.palette[severity].main,
            color: theme.palette[severity].contrastText,
          }),
        })),
      },
      MuiDialogTitle: {
        styleOverrides: { root: { fontWeight: 700 } },
      },
      MuiTableCell: {
        styleOverrides: { root: { borderColor: colours.divider } },
      },
      MuiCssBaseline: {
        styleOverrides: {
          body: { backgroundColor: colours.background, color: colours.text },
        },
      },
    },
  });
}
