import InfoOutlined from "@mui/icons-material/InfoOutlined";
import Box from "@mui/material/Box";
import Typography from "@mui/material/Typography";

export function AppFooter() {
  return (
    <Box
      component="footer"
      sx={{
        flexShrink: 0,
        px: "32px",
        py: 1.25,
        borderTop: 1,
        borderColor: "divider",
        display: "flex",
        alignItems: "center",
        gap: 1,
        color: "text.secondary",
      }}
    >
      <InfoOutlined sx={{ fontSize: 15 }} />
      <Typography variant="caption" color="text.secondary">
        You can close this window. Quorrel keeps working from your menu bar / system tray.
      </Typography>
    </Box>
  );
}
