#include "desktop/tray_icon.hpp"

#include <cairo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/fd.hpp"
#include "platform/tempfile.hpp"

namespace desktop {

namespace {

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using Context = std::unique_ptr<cairo_t, ContextFree>;

struct Rgba {
  double r, g, b, a;
};

void set(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// The glyph in a 36-unit square: a page with its top-right corner folded, two dots one above the
// other in the page's left half, and beside the page's right edge a bar with three arms to the
// right (top, middle, bottom) and one into the page just above the bottom arm.
void draw_glyph(cairo_t* cr, Rgba ink, Rgba dots) {
  cairo_set_line_width(cr, 2.4);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  set(cr, ink);

  cairo_move_to(cr, 4.5, 3.5);
  cairo_line_to(cr, 16.0, 3.5);
  cairo_line_to(cr, 22.5, 10.0);
  cairo_line_to(cr, 22.5, 32.5);
  cairo_line_to(cr, 4.5, 32.5);
  cairo_close_path(cr);
  cairo_move_to(cr, 16.0, 3.5);
  cairo_line_to(cr, 16.0, 10.0);
  cairo_line_to(cr, 22.5, 10.0);
  cairo_stroke(cr);

  constexpr double bar = 28.5;
  cairo_move_to(cr, bar, 11.0);
  cairo_line_to(cr, bar, 30.0);
  for (double y : {11.0, 20.5, 30.0}) {
    cairo_move_to(cr, bar, y);
    cairo_line_to(cr, 33.0, y);
  }
  cairo_move_to(cr, bar, 25.5);
  cairo_line_to(cr, 18.5, 25.5);
  cairo_stroke(cr);

  set(cr, dots);
  for (double y : {14.0, 22.0}) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, 10.0, y, 2.3, 0, 2 * 3.14159265358979323846);
  }
  cairo_fill(cr);
}

// The application icon in a 32-unit square: the glyph, light with violet dots, on a dark
// rounded square.
void draw_app_icon(cairo_t* cr) {
  constexpr double r = 7.0;
  constexpr double deg = 3.14159265358979323846 / 180.0;
  cairo_new_sub_path(cr);
  cairo_arc(cr, 32 - r, r, r, -90 * deg, 0);
  cairo_arc(cr, 32 - r, 32 - r, r, 0, 90 * deg);
  cairo_arc(cr, r, 32 - r, r, 90 * deg, 180 * deg);
  cairo_arc(cr, r, r, r, 180 * deg, 270 * deg);
  cairo_close_path(cr);
  set(cr, {0.118, 0.106, 0.180, 1.0});
  cairo_fill(cr);

  cairo_save(cr);
  cairo_translate(cr, 4.0, 4.0);
  cairo_scale(cr, 24.0 / 36.0, 24.0 / 36.0);
  draw_glyph(cr, {0.925, 0.922, 0.961, 1.0}, {0.655, 0.545, 0.980, 1.0});
  cairo_restore(cr);
}

model::Error cairo_error(cairo_status_t status) {
  return model::Error(cairo_status_to_string(status)).context("Cannot draw the Quorrel icon");
}

// Draws `paint` on a transparent square surface of `size` pixels, the drawing's `units` mapped
// onto it.
template <class Paint>
model::Result<Surface> render(int size, double units, Paint paint) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  if (auto s = cairo_surface_status(surface.get()); s != CAIRO_STATUS_SUCCESS) return model::fail(cairo_error(s));
  Context cr(cairo_create(surface.get()));
  cairo_scale(cr.get(), size / units, size / units);
  paint(cr.get());
  if (auto s = cairo_status(cr.get()); s != CAIRO_STATUS_SUCCESS) return model::fail(cairo_error(s));
  cairo_surface_flush(surface.get());
  return surface;
}

model::Result<std::string> encode_png(cairo_surface_t* surface) {
  std::string png;
  auto append = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  if (auto s = cairo_surface_write_to_png_stream(surface, append, &png); s != CAIRO_STATUS_SUCCESS)
    return model::fail(cairo_error(s));
  return png;
}

constexpr char kAppFolder[] = "com.brisvane.quorrel";
constexpr char kIconFolder[] = "icons";
// Far above the glyph's size; a larger file of our name is not ours to compare, only to replace.
constexpr size_t kMaxExistingBytes = 64 * 1024;

// Opens (creating when missing) the folder `name` inside the open folder `parent` as a private
// folder of this user: no symbolic link, owned by us, mode 0700.
model::Result<platform::UniqueFd> private_folder(int parent, const std::string& name, const std::string& path) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
    return model::fail(model::Error::from_errno("Cannot create the icon folder " + path, errno));
  platform::UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return model::fail(model::Error::from_errno("Cannot open the icon folder " + path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return model::fail(model::Error::from_errno("Cannot inspect the icon folder " + path, errno));
  if (st.st_uid != ::geteuid()) return model::fail("The icon folder " + path + " belongs to another user.");
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
    return model::fail(model::Error::from_errno("Cannot make the icon folder " + path + " private", errno));
  return fd;
}

// True when the folder already holds exactly `bytes` under `name` as a regular file.
bool holds(int folder, const std::string& name, const std::string& bytes) {
  platform::UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0600 ||
      static_cast<size_t>(st.st_size) != bytes.size() || bytes.size() > kMaxExistingBytes)
    return false;
  std::string existing(bytes.size(), '\0');
  size_t got = 0;
  while (got < existing.size()) {
    ssize_t n = ::read(fd.get(), existing.data() + got, existing.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return existing == bytes;
}

// Makes `name` in the open private folder hold exactly `bytes`, mode 0600, appearing only complete.
model::Status place(int folder, const std::string& folder_path, const std::string& name, const std::string& bytes) {
  const std::string path = folder_path + "/" + name;
  if (holds(folder, name, bytes)) return {};
  auto write_error = [&](int err) { return model::fail(model::Error::from_errno("Cannot write the icon " + path, err)); };
  // The folder is ours alone, so a stale icon (another version's drawing, a wrong mode) is simply
  // replaced; another instance that publishes the same bytes between our tries is just as good.
  for (int attempt = 0;; ++attempt) {
    auto file = platform::TempFile::create(folder_path);
    if (!file) return write_error(file.error());
    if (auto w = file->write_all(bytes.data(), bytes.size()); !w) return write_error(w.error());
    auto published = file->publish(path);
    if (published) return {};
    if (published.error() != EEXIST || attempt == 2) return write_error(published.error());
    if (holds(folder, name, bytes)) return {};
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return write_error(errno);
  }
}

}  // namespace

model::Result<std::string> tray_icon_png() {
  auto surface = render(kTrayIconSize, 36.0, [](cairo_t* cr) { draw_glyph(cr, {0, 0, 0, 1}, {0, 0, 0, 1}); });
  if (!surface) return model::fail(std::move(surface.error()));
  return encode_png(surface->get());
}

model::Result<std::string> app_icon_png(int size) {
  if (size <= 0 || size > 1024) return model::fail("Icon sizes run from 1 to 1024 pixels.");
  auto surface = render(size, 32.0, draw_app_icon);
  if (!surface) return model::fail(std::move(surface.error()));
  return encode_png(surface->get());
}

std::vector<std::uint8_t> window_icon_rgba() {
  constexpr int n = kWindowIconSize;
  std::vector<std::uint8_t> rgba(static_cast<size_t>(n) * n * 4, 0);
  auto surface = render(n, 32.0, draw_app_icon);
  // Only an exhausted memory stops cairo here; a blank icon is then better than none.
  if (!surface) return rgba;
  const unsigned char* data = cairo_image_surface_get_data(surface->get());
  const int stride = cairo_image_surface_get_stride(surface->get());
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      std::uint32_t px = 0;
      std::memcpy(&px, data + y * stride + x * 4, 4);
      // cairo keeps premultiplied ARGB in native byte order; the window wants straight RGBA.
      const std::uint32_t a = px >> 24;
      std::uint8_t* out = &rgba[(static_cast<size_t>(y) * n + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t v = (px >> (16 - 8 * c)) & 0xff;
        out[c] = static_cast<std::uint8_t>(a == 0 ? 0 : (v * 255 + a / 2) / a);
      }
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  return rgba;
}

model::Result<std::string> install_tray_icon(std::string_view runtime_dir) {
  if (runtime_dir.empty() || runtime_dir.front() != '/' || runtime_dir.find('\0') != std::string_view::npos)
    return model::fail("The runtime folder for the menu-bar icon must be an absolute path.");
  auto png = tray_icon_png();
  if (!png) return model::fail(std::move(png.error()));

  std::string base(runtime_dir);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  platform::UniqueFd root(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return model::fail(model::Error::from_errno("Cannot open the runtime folder " + base, errno));
  const std::string app_path = (base == "/" ? "" : base) + "/" + kAppFolder;
  auto app = private_folder(root.get(), kAppFolder, app_path);
  if (!app) return model::fail(std::move(app.error()));
  const std::string folder_path = app_path + "/" + kIconFolder;
  auto folder = private_folder(app->get(), kIconFolder, folder_path);
  if (!folder) return model::fail(std::move(folder.error()));

  // GTK's icon themes (and the panels built on them) recolour a PNG only under the ".symbolic.png"
  // name, and prefer it; hosts that look for "<name>.png" in the folder find the plain one.
  for (const char* suffix : {".symbolic.png", ".png"}) {
    if (auto written = place(folder->get(), folder_path, std::string(kTrayIconName) + suffix, *png); !written)
      return model::fail(std::move(written.error()));
  }
  return folder_path;
}

}  // namespace desktop
