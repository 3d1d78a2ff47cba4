// Build-time tool: writes the application icon in the hicolor theme's sizes, for packaging, from
// the same drawing as the window icon.
//
//   quorrel_render_icons OUTPUT_DIR
//
// Writes OUTPUT_DIR/hicolor/<N>x<N>/apps/com.brisvane.quorrel.png; a file that already holds the
// same bytes is left alone.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "desktop/tray_icon.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quorrel_render_icons OUTPUT_DIR\n";
    return 2;
  }
  namespace fs = std::filesystem;
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    auto png = desktop::app_icon_png(size);
    if (!png) {
      std::cerr << "quorrel_render_icons: " << png.error().chain() << "\n";
      return 1;
    }
    std::string name = std::to_string(size) + "x" + std::to_string(size);
    fs::path folder = fs::path(argv[1]) / "hicolor" / name / "apps";
    fs::path file = folder / "com.brisvane.quorrel.png";
    std::error_code error;
    fs::create_directories(folder, error);
    std::ifstream existing(file, std::ios::binary);
    std::ostringstream old;
    old << existing.rdbuf();
    if (existing && old.str() == *png) continue;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << *png;
    if (!out.flush()) {
      std::cerr << "quorrel_render_icons: cannot write " << file << "\n";
      return 1;
    }
  }
  return 0;
}
