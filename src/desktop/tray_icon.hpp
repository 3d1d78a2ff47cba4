#pragma once
// The menu-bar glyph and the window icon, drawn by Quorrel itself, and the private icon folder
// through which the status-notifier item hands the glyph to the panel.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/error.hpp"

namespace desktop {

// The glyph is square, this many pixels a side.
inline constexpr int kTrayIconSize = 36;
// The icon name the indicator announces. The "-symbolic" suffix asks panels to draw it in their
// own foreground colour, as the glyph is a plain black shape on a transparent background.
inline constexpr std::string_view kTrayIconName = "quorrel-tray-symbolic";
// The window icon is square, this many pixels a side, four bytes a pixel.
inline constexpr int kWindowIconSize = 32;

// The menu-bar glyph as a PNG file's bytes: 36 × 36, 8-bit RGBA, not interlaced; black with soft
// (anti-aliased) edges on a transparent background. Any thread may call. Fails only when cairo
// cannot draw or encode (memory exhausted), with cairo's message as the cause.
model::Result<std::string> tray_icon_png();

// The window icon: 32 × 32 pixels of straight (not premultiplied) RGBA, row by row, 4096 bytes;
// the glyph in light and violet marks on a dark rounded square. Any thread may call.
std::vector<std::uint8_t> window_icon_rgba();

// The application icon at any size (the launcher's and packaging's icons) as PNG bytes: the same
// picture as the window icon. Any thread may call; fails as `tray_icon_png` does.
model::Result<std::string> app_icon_png(int size);

// Writes the menu-bar glyph into the private folder `<runtime_dir>/com.brisvane.quorrel/icons`,
// as "<kTrayIconName>.symbolic.png" (the name under which GTK-based panels find a PNG icon and
// draw it in their own colour) and as "<kTrayIconName>.png" (for hosts that look up the plain
// name), and returns that folder's path. Both folders are created when missing, must be real
// folders owned by this user (a symbolic link is refused), and are left with mode 0700; the icon
// files have mode 0600 and appear under their names only when complete. A file already holding
// the same bytes is kept; any other file of those names is replaced, as the folder is this
// application's own. Fails with the folder or file and the system's error; nothing outside the
// folder is touched.
model::Result<std::string> install_tray_icon(std::string_view runtime_dir);

}  // namespace desktop
