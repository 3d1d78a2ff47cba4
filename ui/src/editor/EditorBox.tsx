import Box from "@mui/material/Box";
import type { ReactNode } from "react";

export interface EditorBoxProps {
  /** The group's accessible name, such as "Condition 2". */
  label: string;
  children: ReactNode;
}

/** The bordered box that holds one condition or one action of the rule editor. */
export function EditorBox({ label, children }: EditorBoxProps) {
  return (
    <Box
      role="group"
      aria-label={label}
      sx={{ border: 1, borderColor: "divider", borderRadius: "24px", px: 2, py: 1.5 }}
    >
      {children}
    </Box>
  );
}
