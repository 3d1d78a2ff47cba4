/*
 * Checks the drawn icons and where they are installed. The tray icon is a 36-pixel PNG whose
 * header bytes are read in place and whose pixels are decoded through cairo into straight RGBA, so
 * coverage counts and fixed landmark pixels can be tested. The window icon is raw 32-pixel RGBA,
 * and app_icon_png draws at a requested size. install_tray_icon writes two identical copies of the
 * tray PNG under the runtime folder with private modes. It repairs stale content and loosened
 * modes on a later call and refuses a linked folder, a relative path and a missing runtime folder.
 */
#include "desktop/tray_icon.hpp"

#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// A decoded image as straight RGBA pixels.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  // Pixels are four bytes, rows width pixels long: for width 36, pixel (2, 1) starts at (36 + 2) ×
  // 4 = 152.
  const std::uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

Image decode(const std::string& png) {
  struct Reader {
    const std::string* data;
    size_t pos = 0;
  } reader{&png};
  // The callback hands cairo the next `length` bytes of the string and reports a read error
  // instead of reading past its end, so a truncated PNG fails to decode.
  auto read = [](void* closure, unsigned char* out, unsigned int length) {
    auto* r = static_cast<Reader*>(closure);
    if (r->data->size() - r->pos < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data->data() + r->pos, length);
    r->pos += length;
    return CAIRO_STATUS_SUCCESS;
  };
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read, &reader);
  Image image;
  // On a decode failure the image stays 0 × 0 with no pixels, which the callers' size checks
  // catch; the surface is destroyed either way.
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        std::uint32_t px = 0;
        // Cairo's image surface holds each pixel as a native-endian 32-bit word with alpha in the
        // top byte and premultiplied colour below it.
        std::memcpy(&px, data + y * stride + x * 4, 4);
        const std::uint32_t a = px >> 24;
        for (int shift : {16, 8, 0}) {
          const std::uint32_t v = (px >> shift) & 0xff;
          // Undoes premultiplication: alpha 128 and a stored 64 give 64 × 255 / 128 = 127; fully
          // clear pixels get colour 0.
          image.rgba.push_back(static_cast<std::uint8_t>(a == 0 ? 0 : v * 255 / a));
        }
        image.rgba.push_back(static_cast<std::uint8_t>(a));
      }
    }
  }
  cairo_surface_destroy(surface);
  return image;
}

std::uint32_t be32(const std::string& s, size_t at) {
  std::uint32_t v = 0;
  // Big-endian read of four bytes: 00 00 00 24 gives 36.
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  // lstat reports on a link itself rather than its target, and the mask keeps only the permission
  // and special bits, so 0700 compares exactly.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(TrayIcon, IsA36PixelRgbaPngOfABlackGlyphWithSoftEdges) {
  auto png = desktop::tray_icon_png();
  ASSERT_TRUE(png) << png.error().chain();
  // The header chunk: 36 × 36, 8 bits a channel, colour type 6 (RGBA), not interlaced.
  ASSERT_GT(png->size(), 33u);
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  EXPECT_EQ(be32(*png, 16), 36u);
  EXPECT_EQ(be32(*png, 20), 36u);
  EXPECT_EQ((*png)[24], 8);
  EXPECT_EQ((*png)[25], 6);
  EXPECT_EQ((*png)[28], 0);
  EXPECT_LT(png->size(), 2048u) << "a glyph this small should stay a small file";

  const Image image = decode(*png);
  ASSERT_EQ(image.width, 36);
  ASSERT_EQ(image.height, 36);
  int opaque = 0, soft = 0;
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 36; ++x) {
      const std::uint8_t* px = image.at(x, y);
      if (px[3] == 255) ++opaque;
      if (px[3] > 0 && px[3] < 255) ++soft;
      if (px[3] > 0) {
        // Any pixel with some coverage must have all three colour channels at zero.
        EXPECT_EQ(px[0] + px[1] + px[2], 0) << "not black at " << x << "," << y;
      }
    }
  }
  EXPECT_GT(opaque, 100);
  EXPECT_GT(soft, 50) << "edges are anti-aliased";
  // Landmarks: the corners and the page's inside are clear; the two dots, the page's left edge,
  // the bar and the arm into the page are drawn.
  for (auto [x, y] : {std::pair{0, 0}, {35, 0}, {0, 35}, {35, 35}, {10, 18}, {16, 16}})
    EXPECT_EQ(image.at(x, y)[3], 0) << x << "," << y;
  for (auto [x, y] : {std::pair{10, 14}, {10, 22}, {4, 20}, {28, 16}, {31, 11}, {20, 25}})
    EXPECT_EQ(image.at(x, y)[3], 255) << x << "," << y;
}

TEST(TrayIcon, WindowIconIsA32PixelRgbaImageOnADarkRoundedSquare) {
  const std::vector<std::uint8_t> rgba = desktop::window_icon_rgba();
  // 32 × 32 pixels of four bytes each.
  ASSERT_EQ(rgba.size(), 4096u);
  auto at = [&](int x, int y) { return &rgba[(static_cast<size_t>(y) * 32 + x) * 4]; };
  EXPECT_EQ(at(0, 0)[3], 0) << "the rounded corner is transparent";
  const std::uint8_t* field = at(16, 1);
  EXPECT_EQ(field[3], 255);
  EXPECT_LT(field[0] + field[1] + field[2], 3 * 64) << "the field is dark";
  // The upper dot of the glyph (10, 14 of 36 units) lands at 10.7, 13.3: violet.
  const std::uint8_t* dot = at(10, 13);
  EXPECT_GT(dot[2], dot[1] + 60) << "violet has more blue than green";
  EXPECT_GT(dot[0], dot[1]);

  auto large = desktop::app_icon_png(128);
  ASSERT_TRUE(large) << large.error().chain();
  EXPECT_EQ(decode(*large).width, 128);
  EXPECT_EQ(desktop::app_icon_png(0).error().message(), "Icon sizes run from 1 to 1024 pixels.");
}

TEST(TrayIcon, IsWrittenToAPrivateFolderUnderTheRuntimeFolder) {
  support::TempDir runtime;
  auto folder = desktop::install_tray_icon(runtime.path());
  ASSERT_TRUE(folder) << folder.error().chain();
  EXPECT_EQ(*folder, runtime / "com.brisvane.quorrel/icons");
  EXPECT_EQ(mode_of(runtime / "com.brisvane.quorrel"), 0700u);
  EXPECT_EQ(mode_of(*folder), 0700u);
  const std::vector<std::string> names{"quorrel-tray-symbolic.png", "quorrel-tray-symbolic.symbolic.png"};
  EXPECT_EQ(support::listing(*folder), names);
  for (const auto& name : names) {
    EXPECT_EQ(mode_of(*folder + "/" + name), 0600u) << name;
    EXPECT_EQ(support::read_file(*folder + "/" + name), *desktop::tray_icon_png()) << name;
  }
  const std::string file = *folder + "/" + names[1];

  // A second start keeps the same file; a stale icon and loose folder modes are mended.
  ASSERT_TRUE(desktop::install_tray_icon(runtime.path() + "/"));
  // Loosens the file's mode, replaces its content and loosens both folders, so the next call has
  // to rewrite the file and restore 0600 and 0700.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  support::write_file(file, "an older drawing");
  ASSERT_EQ(::chmod(folder->c_str(), 0755), 0);
  ASSERT_EQ(::chmod((runtime / "com.brisvane.quorrel").c_str(), 0777), 0);
  ASSERT_TRUE(desktop::install_tray_icon(runtime.path()));
  EXPECT_EQ(support::read_file(file), *desktop::tray_icon_png());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(*folder), 0700u);
  EXPECT_EQ(mode_of(runtime / "com.brisvane.quorrel"), 0700u);
  // The repair leaves exactly the two names in the folder.
  EXPECT_EQ(support::listing(*folder), names);
}

TEST(TrayIcon, RefusesALinkedOrForeignFolderAndARelativeRuntimeFolder) {
  support::TempDir runtime;
  support::TempDir elsewhere;
  // The app's folder name is made a link to another temporary folder.
  fs::create_symlink(elsewhere.path(), runtime / "com.brisvane.quorrel");
  auto linked = desktop::install_tray_icon(runtime.path());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().chain(), "Cannot open the icon folder " + (runtime / "com.brisvane.quorrel") +
                                        ": Not a directory");
  EXPECT_TRUE(support::listing(elsewhere.path()).empty()) << "nothing is written through the link";

  EXPECT_EQ(desktop::install_tray_icon("run/user").error().message(),
            "The runtime folder for the menu-bar icon must be an absolute path.");
  // A runtime folder that does not exist is an error that names it.
  auto missing = desktop::install_tray_icon(runtime / "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "Cannot open the runtime folder " + (runtime / "gone") + ": No such file or directory");
}

}  // namespace
