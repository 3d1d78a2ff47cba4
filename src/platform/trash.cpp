#include "platform/trash.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace platform {

namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

model::Status trash(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return model::fail(model::Error::system(EINVAL));
  const std::string path_z(path);
  std::unique_ptr<GFile, ObjectUnref> file(g_file_new_for_path(path_z.c_str()));
  GError* raw_error = nullptr;
  // g_file_trash only ever moves the file into a Trash directory; it has no delete fallback.
  if (g_file_trash(file.get(), nullptr, &raw_error)) return {};
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  return model::fail(error ? std::string(error->message) : std::string("The Trash refused the file."));
}

}  // namespace platform
