#!/usr/bin/python3
# Renders the application icon's PNG sizes from the SVG.
# Run by hand after changing the SVG (needs python3-gi and gdk-pixbuf's SVG loader); the outputs
# are checked in, so the build itself needs neither.
import os
import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
svg = os.path.join(here, "com.brisvane.quorrel.svg")
for size in (16, 32, 48, 64, 128, 256, 512):
    folder = os.path.join(here, "hicolor", f"{size}x{size}", "apps")
    os.makedirs(folder, exist_ok=True)
    GdkPixbuf.Pixbuf.new_from_file_at_size(svg, size, size).savev(
        os.path.join(folder, "com.brisvane.quorrel.png"), "png", [], [])
