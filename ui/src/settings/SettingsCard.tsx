import Card from "@mui/material/Card";
import type { ReactNode } from "react";

export interface SettingsCardProps {
  children: ReactNode;
}

/** One outlined card of the settings column. */
export function SettingsCard({ children }: SettingsCardProps) {
  return (
    <Card variant="outlined" sx={{ p: 3 }}>
      {children}
    </Card>
  );
}
