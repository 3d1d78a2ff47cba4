#include "files/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "files/unfinished_names.hpp"
#include "model/paths.hpp"
#include "model/text.hpp"

namespace files {
namespace {

// One owner for each open directory stream of the walk.
class DirStream {
 public:
  explicit DirStream(DIR* dir) : dir_(dir) {}
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Hidden entries and unfinished downloads are never handed to rules, and hidden folders are not entered.
bool passed_over(std::string_view name) {
  if (!model::is_valid_utf8(name)) return false;
  if (name.starts_with('.')) return true;
  const std::string lower = model::to_lower(name);
  return std::any_of(kUnfinishedSuffixes.begin(), kUnfinishedSuffixes.end(),
                     [&](std::string_view suffix) { return lower.ends_with(suffix); });
}

class Walker {
 public:
  Walker(std::string root, int max_depth) : root_(std::move(root)), max_depth_(max_depth) {}

  model::Status walk() {
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return enumerate_error(root_, errno);
    return walk_dir(fd, root_, 1);
  }

  std::vector<ScannedFile> take() { return std::move(files_); }

 private:
  model::Status enumerate_error(const std::string& path, int err) const {
    return std::unexpected(
        model::Error::from_errno(model::lossy_utf8(path), err).context("Cannot enumerate " + model::lossy_utf8(root_)));
  }

  // `fd` is an open directory at depth `depth - 1`; its entries lie at `depth`. Takes ownership of `fd`.
  model::Status walk_dir(int fd, const std::string& dir_path, int depth) {
    DIR* raw = ::fdopendir(fd);
    if (raw == nullptr) {
      const int err = errno;
      ::close(fd);
      return enumerate_error(dir_path, err);
    }
    DirStream dir(raw);
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return enumerate_error(dir_path, errno);
        return {};
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (passed_over(name)) continue;
      std::string path = dir_path;
      if (path.back() != '/') path.push_back('/');
      path.append(name);

      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          return enumerate_error(path, errno);
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }

      if (type == DT_DIR) {
        if (depth == kMaxScanDepth) return model::fail("Folder nesting exceeds the 64-level safety limit.");
        if (depth >= max_depth_) continue;
        const int child = ::openat(::dirfd(dir.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) return enumerate_error(path, errno);
        if (auto status = walk_dir(child, path, depth + 1); !status) return status;
        continue;
      }
      if (type != DT_REG) continue;

      if (files_.size() >= kMaxScannedFiles) {
        return model::fail(
            fmt::format("Folder exceeds {} eligible files. Choose a narrower watched folder.", kMaxScannedFiles));
      }
      if (!model::is_valid_utf8(path)) {
        return model::fail("A filename is not valid Unicode; rename it before watching this folder.");
      }
      auto print = fingerprint_entry(::dirfd(dir.get()), entry->d_name, path);
      if (!print) return std::unexpected(std::move(print.error()));
      files_.push_back({std::move(path), std::move(*print)});
    }
  }

  std::string root_;
  int max_depth_;
  std::vector<ScannedFile> files_;
};

// The next component of `path` at or after `pos`, skipping separators and "." pieces; empty at the end.
std::string_view next_component(std::string_view path, std::size_t& pos) {
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    const std::size_t start = pos;
    while (pos < path.size() && path[pos] != '/') ++pos;
    const std::string_view piece = path.substr(start, pos - start);
    if (!piece.empty() && piece != ".") return piece;
  }
  return {};
}

}  // namespace

model::Result<std::vector<ScannedFile>> scan(const model::Folder& folder) {
  auto root = model::directory(folder.path, true);
  if (!root) return std::unexpected(std::move(root.error()));
  Walker walker(std::move(*root), folder.recursive ? kMaxScanDepth : 1);
  if (auto status = walker.walk(); !status) return std::unexpected(std::move(status.error()));
  std::vector<ScannedFile> files = walker.take();
  // The walk lists every path once, so no two compare equal and a plain sort gives the stable order.
  std::sort(files.begin(), files.end(),
            [](const ScannedFile& a, const ScannedFile& b) { return path_less(a.path, b.path); });
  return files;
}

bool path_less(std::string_view a, std::string_view b) {
  const bool a_root = a.starts_with('/');
  const bool b_root = b.starts_with('/');
  if (a_root != b_root) return a_root;  // the root component comes before any normal one
  std::size_t i = 0;
  std::size_t j = 0;
  for (;;) {
    const std::string_view x = next_component(a, i);
    const std::string_view y = next_component(b, j);
    if (x.empty() || y.empty()) return x.empty() && !y.empty();
    if (const int c = x.compare(y); c != 0) return c < 0;
  }
}

}  // namespace files
