import BoltRounded from "@mui/icons-material/BoltRounded";
import CheckCircleOutlineRounded from "@mui/icons-material/CheckCircleOutlineRounded";
import FolderOutlined from "@mui/icons-material/FolderOutlined";
import Box from "@mui/material/Box";
import Card from "@mui/material/Card";
import Stack from "@mui/material/Stack";
import Typography from "@mui/material/Typography";
import { alpha } from "@mui/material/styles";
import type { ReactNode } from "react";
import type { Config } from "../api/types";

/** A rounded tile holding an icon in the primary colour on the primary colour at 8 % opacity. */
export function IconTile({ size, children }: { size: number; children: ReactNode }) {
  return (
    <Box
      sx={{
        width: size,
        height: size,
        flexShrink: 0,
        borderRadius: `${Math.round(size / 3.5)}px`,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        color: "primary.main",
        bgcolor: (theme) => alpha(theme.palette.primary.main, 0.08),
      }}
    >
      {children}
    </Box>
  );
}

function Counter(props: { label: string; value: number; icon: ReactNode; caption: string }) {
  return (
    <Card variant="outlined" sx={{ p: 2 }} role="group" aria-label={props.label}>
      <Stack direction="row" justifyContent="space-between" alignItems="flex-start">
        <Typography variant="body2" color="text.secondary">
          {props.label}
        </Typography>
        <IconTile size={33}>{props.icon}</IconTile>
      </Stack>
      <Typography sx={{ fontSize: 29, fontWeight: 730, lineHeight: 1.2 }}>{props.value}</Typography>
      <Typography variant="caption" color="text.secondary">
        {props.caption}
      </Typography>
    </Card>
  );
}

export interface RuleCountersProps {
  config: Config;
  processedCount: number;
}

/** Counts over the whole configuration, whatever folder is selected. */
export function RuleCounters({ config, processedCount }: RuleCountersProps) {
  return (
    <Box sx={{ display: "grid", gridTemplateColumns: "repeat(3, minmax(0, 1fr))", gap: "16px" }}>
      <Counter
        label="Watched folders"
        value={config.folders.length}
        icon={<FolderOutlined fontSize="small" />}
        caption="Only the folders you choose"
      />
      <Counter
        label="Enabled rules"
        value={config.rules.filter((rule) => rule.enabled).length}
        icon={<BoltRounded fontSize="small" />}
        caption={config.paused ? "Automatic processing is paused" : "Ready for incoming files"}
      />
      <Counter
        label="Files handled"
        value={processedCount}
        icon={<CheckCircleOutlineRounded fontSize="small" />}
        caption="In your retained activity"
      />
    </Box>
  );
}
