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
    textSecondary: "#74758A",
    divider: "#E9E8F1",
  },
  dark: {
    primary: "#AB93FF",
    secondary: "#258F88",
    background: "#10131E",
    surface: "#191E2C",
    text: "#EDF0FA",
    textSecondary: "#A4AEC3",
    divider: "#2B3244",
  },
} as const;

/** Dark when the saved theme is "dark", or "system" while the web view prefers dark; light before any snapshot. */
export function isDark(theme: ThemeMode | undefined, systemPrefersDark: boolean): boolean {
  return theme === "dark" || (theme === "system" && systemPrefersDark);
}

export function buildTheme(dark: boolean): Theme {
  const colours = dark ? palettes.dark : palettes.light;
  return createTheme({
    palette: {
      mode: dark ? "dark" : "light",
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
