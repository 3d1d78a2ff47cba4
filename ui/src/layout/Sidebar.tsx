import AddRounded from "@mui/icons-material/AddRounded";
import FolderOutlined from "@mui/icons-material/FolderOutlined";
import GridViewRounded from "@mui/icons-material/GridViewRounded";
import HistoryRounded from "@mui/icons-material/HistoryRounded";
import SettingsOutlined from "@mui/icons-material/SettingsOutlined";
import Box from "@mui/material/Box";
import IconButton from "@mui/material/IconButton";
import List from "@mui/material/List";
import ListItem from "@mui/material/ListItem";
import ListItemButton from "@mui/material/ListItemButton";
import ListItemIcon from "@mui/material/ListItemIcon";
import ListItemText from "@mui/material/ListItemText";
import Stack from "@mui/material/Stack";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import { useId, useRef, type ReactNode } from "react";
import type { Folder, View } from "../api/types";
import { appIcon } from "../theme/appIcon";

export interface SidebarProps {
  view: View;
  selectedFolderId: string | null;
  folders: Folder[];
  ruleCount: number;
  disabled: boolean;
  onAllRules(): void;
  onActivity(): void;
  onSettings(): void;
  onFolder(folderId: string): void;
  onAddFolder(): void;
}

const upperLabel = {
  fontSize: 10,
  letterSpacing: "1.6px",
  textTransform: "uppercase",
  color: "text.secondary",
  fontWeight: 650,
} as const;

function NavEntry(props: {
  label: string;
  icon: ReactNode;
  selected: boolean;
  onClick(): void;
  end?: ReactNode;
  bold?: boolean;
  /** Said after the name, in place of what `end` shows (a bare count would be heard as part of the name). */
  description?: string;
}) {
  const descriptionId = useId();
  return (
    <ListItem disablePadding>
      <ListItemButton
        selected={props.selected}
        aria-describedby={props.description === undefined ? undefined : descriptionId}
        onClick={props.onClick}
        sx={{ borderRadius: "24px", py: 0.75 }}>
        <ListItemIcon sx={{ minWidth: 34 }}>{props.icon}</ListItemIcon>
        <ListItemText
          primary={props.label}
          primaryTypographyProps={{ fontWeight: props.bold ? 600 : undefined, fontSize: 14 }}
        />
        {props.end}
        {props.description !== undefined && (
          <span id={descriptionId} hidden>
            {props.description}
          </span>
        )}
      </ListItemButton>
    </ListItem>
  );
}

export function Sidebar(props: SidebarProps) {
  const { view, selectedFolderId, folders } = props;
  // A folder's tooltip is drawn inside the sidebar's landmark, not loose in the page's body.
  const nav = useRef<HTMLElement>(null);
  return (
    <Box
      ref={nav}
      component="nav"
      aria-label="Quorrel"
      sx={{
        width: 238,
        flexShrink: 0,
        height: "100%",
        boxSizing: "border-box",
        p: "16px",
        bgcolor: "background.paper",
        borderRight: 1,
        borderColor: "divider",
        display: "flex",
        flexDirection: "column",
        gap: 1.5,
      }}
    >
      <Stack direction="row" spacing={1.25} alignItems="center" sx={{ mb: 1 }}>
        <Box component="img" src={appIcon} alt="" sx={{ width: 43, height: 43 }} />
        <Typography sx={{ fontSize: 19, fontWeight: 700 }}>Quorrel</Typography>
      </Stack>
      <Typography sx={upperLabel}>Workspace</Typography>
      <List dense disablePadding>
        <NavEntry
          label="All rules"
          description={`${props.ruleCount} ${props.ruleCount === 1 ? "rule" : "rules"}`}
          bold
          icon={<GridViewRounded fontSize="small" />}
          selected={view === "rules" && selectedFolderId === null}
          onClick={props.onAllRules}
          end={
            <Typography variant="caption" color="text.secondary" aria-hidden>
              {props.ruleCount}
            </Typography>
          }
        />
        <NavEntry
          label="Activity"
          icon={<HistoryRounded fontSize="small" />}
          selected={view === "activity"}
          onClick={props.onActivity}
        />
      </List>
      <Stack direction="row" alignItems="center" justifyContent="space-between">
        <Typography sx={upperLabel}>Watched folders</Typography>
        <IconButton size="small" aria-label="Add watched folder" disabled={props.disabled} onClick={props.onAddFolder}>
          <AddRounded fontSize="small" />
        </IconButton>
      </Stack>
      <Box sx={{ flex: 1, minHeight: 0, overflowY: "auto" }}>
        {folders.length === 0 ? (
          <Typography variant="caption" color="text.secondary" component="p" sx={{ px: 1 }}>
            Add a folder to begin.
            <br />
            Nothing is watched yet.
          </Typography>
        ) : (
          <List dense disablePadding aria-label="Watched folders">
            {folders.map((folder) => (
              <ListItem key={folder.id} disablePadding>
                <Tooltip
                  title={folder.path}
                  placement="right"
                  describeChild
                  PopperProps={{ container: () => nav.current }}
                >
                  <ListItemButton
                    selected={view === "rules" && selectedFolderId === folder.id}
                    onClick={() => props.onFolder(folder.id)}
                    sx={{ borderRadius: "24px", py: 0.5 }}
                  >
                    <ListItemIcon sx={{ minWidth: 34 }}>
                      <FolderOutlined fontSize="small" />
                    </ListItemIcon>
                    <ListItemText primary={folder.name} primaryTypographyProps={{ noWrap: true, fontSize: 14 }} />
                  </ListItemButton>
                </Tooltip>
              </ListItem>
            ))}
          </List>
        )}
      </Box>
      <List dense disablePadding>
        <NavEntry
          label="Settings"
          icon={<SettingsOutlined fontSize="small" />}
          selected={view === "settings"}
          onClick={props.onSettings}
        />
      </List>
    </Box>
  );
}
