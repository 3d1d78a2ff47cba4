#include "files/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <tuple>

#include "files/unfinished_names.hpp"
#include "model/paths.hpp"
#include "model/text.hpp"
#include "platform/dir_stream.hpp"
#include "platform/fd.hpp"

namespace files {
namespace {

// Hidden entries, unfinished downloads and editors' drafts are never handed to rules, and such
// folders are not entered.
bool passed_over(std::string_view name) {
  if (!model::is_valid_utf8(name)) return false;
  if (name.starts_with('.')) return true;
  if (std::any_of(kUnfinishedWraps.begin(), kUnfinishedWraps.end(), [&](const UnfinishedWrap& wrap) {
        return name.size() > wrap.prefix.size() + wrap.suffix.size() && name.starts_with(wrap.prefix) &&
               name.ends_with(wrap.suffix);
      })) {
    return true;
  }
  const std::string lower = model::to_lower(name);
  return std::any_of(kUnfinishedSuffixes.begin(), kUnfinishedSuffixes.end(),
                     [&](std::string_view suffix) { return lower.ends_with(suffix); });
}

// Every companion other programs keep beside a file NAME, as `prefix` NAME `suffix`, in exactly
// this case (the programs write them so). Each one binds both ways: the file is not settled while
// it stands, and the companion, should a rule match it, is only whole with NAME beside it. The
// scan, the preview and the check right before every action all read this one table.
struct CompanionForm {
  std::string_view prefix;
  std::string_view suffix;
  // Vim's swap names: when ".swp" is taken, the next one counts its last two letters down
  // (".swo", ".swn", ... ".swa", ".svz", ... ".saa"); `suffix` is the first of them.
  bool counts_down = false;
};

constexpr std::array<CompanionForm, 12> kCompanionForms = {{
    // Download tools (wget2, older Firefox and many others): the download is written under this
    // name and renamed onto NAME once complete.
    {"", ".part"},
    // Chromium: the download in progress; at the end it is renamed onto NAME, over the empty
    // placeholder it created under NAME at the start.
    {"", ".crdownload"},
    // aria2: the control file of an unfinished download. aria2 preallocates NAME at its full size,
    // so neither its size nor its age says it is complete; the control file goes when it is.
    {"", ".aria2"},
    // lftp's pget: the state of a download in several pieces into the preallocated NAME, kept
    // until every piece is in, and left by an interrupted one for `pget -c` to go on from.
    {"", ".lftp-pget-status"},
    // axel: the same for its connections' pieces.
    {"", ".st"},
    // SQLite's write-ahead log: transactions committed but not yet copied into the database file
    // NAME. A database moved without it loses them, and SQLite discards a log it finds beside a
    // new database of the old name.
    {"", "-wal"},
    // SQLite's shared-memory index of that log: the database is open in WAL mode, or its last
    // writer ended without closing it and the log may still hold its transactions.
    {"", "-shm"},
    // SQLite's rollback journal: a transaction is under way, or, left by a writer that crashed,
    // the pages that make the database whole again when it is next opened beside it.
    {"", "-journal"},
    // LibreOffice and OpenOffice: the lock of a document open for editing (who opened it, where,
    // when). Each save closes the document, writes the new version under a "lu*.tmp" name and
    // renames that over NAME, so between two saves NAME is an old version that looks settled.
    // Left by a crash, it keeps the file waiting too, and the office suite offers to recover.
    {".~lock.", "#"},
    // Emacs: the lock of a file whose buffer has unsaved changes, a symbolic link naming the
    // user, host and process; the next save writes NAME anew.
    {".#", ""},
    // Vim: the swap file of a file open for editing, which holds the changes not yet saved and
    // stays until Vim leaves the file (or after a crash, for recovery).
    {".", ".swp", true},
    // Kate and KWrite: their swap file of a document with unsaved changes.
    {".", ".kate-swp"},
}};

// The NAME that `entry` is the companion of under `form`, if any.
std::optional<std::string_view> owner_under(const CompanionForm& form, std::string_view entry) {
  if (entry.size() <= form.prefix.size() + form.suffix.size() || !entry.starts_with(form.prefix)) return std::nullopt;
  const std::string_view rest = entry.substr(form.prefix.size());
  if (!form.counts_down) {
    if (!rest.ends_with(form.suffix)) return std::nullopt;
    return rest.substr(0, rest.size() - form.suffix.size());
  }
  // ".s" and two letters, from the first name down to ".saa".
  const std::string_view tail = rest.substr(rest.size() - form.suffix.size());
  const std::string_view fixed = form.suffix.substr(0, form.suffix.size() - 2);
  if (!tail.starts_with(fixed)) return std::nullopt;
  const char high = tail[tail.size() - 2];
  const char low = tail[tail.size() - 1];
  const char first_high = form.suffix[form.suffix.size() - 2];
  const char first_low = form.suffix[form.suffix.size() - 1];
  const bool letters = high >= 'a' && high <= first_high && low >= 'a' && low <= 'z';
  if (!letters || (high == first_high && low > first_low)) return std::nullopt;
  return rest.substr(0, rest.size() - form.suffix.size());
}

// Firefox: it creates NAME as an empty placeholder, closes it, writes the download into
// "<stem>.<8 random characters>.<extension>.part" beside it ("<NAME>.<8 random characters>.part"
// for a name without an extension) and renames that onto NAME at the end. The final names one
// part name may stand for: NAME with one 8-character piece taken out, wherever it stands after
// the first piece, since the extension of a name with several dots is Firefox's choice.
constexpr std::size_t kSaltLength = 8;

bool salt_like(std::string_view piece) {
  return piece.size() == kSaltLength && std::all_of(piece.begin(), piece.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

std::vector<std::string> salted_part_targets(std::string_view name) {
  std::vector<std::string> targets;
  constexpr std::string_view kPart = ".part";
  if (!name.ends_with(kPart)) return targets;
  const std::string_view body = name.substr(0, name.size() - kPart.size());
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t dot = body.find('.', start);
    pieces.push_back(body.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (!salt_like(pieces[i]) || pieces[0].empty()) continue;
    std::string target;
    for (std::size_t j = 0; j < pieces.size(); ++j) {
      if (j == i) continue;
      if (!target.empty()) target.push_back('.');
      target.append(pieces[j]);
    }
    targets.push_back(std::move(target));
  }
  return targets;
}

// The walk's own failures, the same for a whole scan and for one entry looked at alone.
std::unexpected<model::Error> nesting_too_deep() { return model::fail("Folder nesting exceeds the 64-level safety limit."); }
std::unexpected<model::Error> not_unicode() {
  return model::fail("A filename is not valid Unicode; rename it before watching this folder.");
}
std::unexpected<model::Error> cannot_enumerate(const std::string& root, const std::string& path, int err) {
  return std::unexpected(
      model::Error::from_errno(model::lossy_utf8(path), err).context("Cannot enumerate " + model::lossy_utf8(root)));
}

class Walker {
 public:
  Walker(std::string root, int max_depth) : root_(std::move(root)), max_depth_(max_depth) {}

  model::Status walk() {
    platform::UniqueFd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return enumerate_error(root_, errno);
    return walk_dir(std::move(fd), root_, 1);
  }

  std::vector<ScannedFile> take() { return std::move(files_); }

 private:
  model::Status enumerate_error(const std::string& path, int err) const { return cannot_enumerate(root_, path, err); }

  // `fd` is an open directory at depth `depth - 1`; its entries lie at `depth`.
  model::Status walk_dir(platform::UniqueFd fd, const std::string& dir_path, int depth) {
    auto dir = platform::DirStream::adopt(std::move(fd));
    if (!dir) return enumerate_error(dir_path, errno);
    // Every name first, the passed-over ones included: a companion is usually one of them.
    std::vector<std::string> names;
    std::vector<unsigned char> types;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return enumerate_error(dir_path, errno);
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
      types.push_back(entry->d_type);
    }
    const Companions companions(names);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      if (passed_over(name)) continue;
      std::string path;
      path.reserve(dir_path.size() + 1 + name.size());
      path.append(dir_path);
      if (path.back() != '/') path.push_back('/');
      path.append(name);

      unsigned char type = types[i];
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          return enumerate_error(path, errno);
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }

      if (type == DT_DIR) {
        if (depth == kMaxScanDepth) return nesting_too_deep();
        if (depth >= max_depth_) continue;
        platform::UniqueFd child(
            ::openat(::dirfd(dir.get()), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) return enumerate_error(path, errno);
        if (auto status = walk_dir(std::move(child), path, depth + 1); !status) return status;
        continue;
      }
      if (type != DT_REG) continue;

      if (files_.size() >= kMaxScannedFiles) {
        return model::fail(
            fmt::format("Folder exceeds {} eligible files. Choose a narrower watched folder.", kMaxScannedFiles));
      }
      if (!model::is_valid_utf8(path)) {
        return not_unicode();
      }
      auto print = fingerprint_entry(::dirfd(dir.get()), name.c_str(), path);
      if (!print) return std::unexpected(std::move(print.error()));
      std::optional<std::string> companion;
      if (auto beside = companions.of(name)) {
        companion = path.substr(0, path.size() - name.size()) + *beside;
      }
      files_.push_back({std::move(path), std::move(*print), std::move(companion)});
    }
    return {};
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

Companions::Companions(const std::vector<std::string>& names) : names_(names.begin(), names.end()) {
  // Where a file has several companions, the one of the earliest form, then the least name, is
  // named, so that the reason shown does not depend on the order of the listing.
  auto offer = [&](std::string owner, std::size_t rank, const std::string& companion) {
    auto [it, fresh] = beside_.try_emplace(std::move(owner), Beside{rank, companion});
    if (!fresh && std::tie(rank, companion) < std::tie(it->second.rank, it->second.name)) {
      it->second = Beside{rank, companion};
    }
  };
  for (const std::string& name : names) {
    for (std::size_t i = 0; i < kCompanionForms.size(); ++i) {
      if (auto owner = owner_under(kCompanionForms[i], name)) offer(std::string(*owner), i, name);
    }
    for (std::string& target : salted_part_targets(name)) offer(std::move(target), kCompanionForms.size(), name);
  }
}

std::optional<std::string> Companions::of(std::string_view name) const {
  if (!beside_.empty()) {
    if (auto it = beside_.find(std::string(name)); it != beside_.end()) return it->second.name;
  }
  // The other way round: this entry is the companion of the file it is named after.
  for (const CompanionForm& form : kCompanionForms) {
    auto owner = owner_under(form, name);
    if (owner && names_.contains(std::string(*owner))) return std::string(*owner);
  }
  return std::nullopt;
}

std::expected<std::optional<std::string>, int> companion_in(int dir_fd, std::string_view name) {
  // A descriptor of its own, so that reading the directory leaves the caller's position alone.
  platform::UniqueFd fd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  auto dir = platform::DirStream::adopt(std::move(fd));
  if (!dir) return std::unexpected(errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(errno);
      break;
    }
    names.emplace_back(entry->d_name);
  }
  return Companions(names).of(name);
}

model::Result<std::optional<std::string>> companion_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  auto cannot = [&](int err) {
    return std::unexpected(model::Error::from_errno("Cannot inspect " + model::lossy_utf8(path), err));
  };
  if (slash == std::string_view::npos || path.find('\0') != std::string_view::npos) return cannot(EINVAL);
  const std::string parent(slash == 0 ? std::string_view("/") : path.substr(0, slash));
  const std::string_view name = path.substr(slash + 1);
  platform::UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return cannot(errno);
  auto companion = companion_in(fd.get(), name);
  fd.reset();
  if (!companion) return cannot(companion.error());
  if (!*companion) return std::nullopt;
  std::string beside = parent;
  if (beside.back() != '/') beside.push_back('/');
  beside.append(**companion);
  return beside;
}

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

model::Result<ScannedEntry> scan_entry(const model::Folder& folder, std::string_view root, std::string_view path) {
  const ScannedEntry absent;
  // The entry's components below the root, as the walk would meet them.
  if (root.empty() || !path.starts_with(root)) return absent;
  std::string_view rest = path.substr(root.size());
  if (root.back() != '/') {
    if (!rest.starts_with('/')) return absent;
    rest.remove_prefix(1);
  }
  std::vector<std::string> components;
  for (std::size_t start = 0; start <= rest.size();) {
    const std::size_t slash = std::min(rest.find('/', start), rest.size());
    const std::string_view piece = rest.substr(start, slash - start);
    if (piece.empty() || piece == "." || piece == "..") return absent;
    components.emplace_back(piece);
    start = slash + 1;
  }
  if (components.empty() || (!folder.recursive && components.size() > 1)) return absent;
  // The walk fails on a folder at the deepest level it reads, as it would on its way here.
  if (components.size() > static_cast<std::size_t>(kMaxScanDepth)) {
    return nesting_too_deep();
  }
  for (const auto& name : components) {
    if (passed_over(name)) return absent;
  }
  const std::string root_text(root);
  auto cannot = [&](const std::string& at, int err) -> model::Result<ScannedEntry> {
    return cannot_enumerate(root_text, at, err);
  };
  platform::UniqueFd dir(::open(root_text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return cannot(root_text, errno);
  std::string at = root_text;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    if (at.back() != '/') at.push_back('/');
    at.append(components[i]);
    platform::UniqueFd child(
        ::openat(dir.get(), components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) {
      // Gone, or no folder the walk would enter (a file, a link).
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return absent;
      return cannot(at, errno);
    }
    dir = std::move(child);
  }
  const std::string& name = components.back();
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return absent;
    return cannot(std::string(path), errno);
  }
  if (S_ISDIR(st.st_mode)) {
    if (!folder.recursive) return absent;
    if (components.size() == static_cast<std::size_t>(kMaxScanDepth)) {
      return nesting_too_deep();
    }
    return ScannedEntry{.kind = ScannedEntry::Kind::Directory, .file = {}};
  }
  if (!S_ISREG(st.st_mode)) return absent;
  if (!model::is_valid_utf8(path)) {
    return not_unicode();
  }
  auto print = fingerprint_entry(dir.get(), name.c_str(), path);
  if (!print) return std::unexpected(std::move(print.error()));
  return ScannedEntry{.kind = ScannedEntry::Kind::File,
                      .file = {.path = std::string(path), .fingerprint = std::move(*print), .companion = std::nullopt}};
}

bool path_less(std::string_view a, std::string_view b) {
  const bool a_root = a.starts_with('/');
  const bool b_root = b.starts_with('/');
  if (a_root != b_root) return a_root;  // the root component comes before any normal one
  // Equal bytes up to a separator hold the same components on both sides, all comparing equal,
  // so the walk starts at the last separator before the first byte that differs.
  std::size_t i = 0;
  for (std::size_t k = 0; k < a.size() && k < b.size() && a[k] == b[k]; ++k) {
    if (a[k] == '/') i = k;
  }
  std::size_t j = i;
  for (;;) {
    const std::string_view x = next_component(a, i);
    const std::string_view y = next_component(b, j);
    if (x.empty() || y.empty()) return x.empty() && !y.empty();
    if (const int c = x.compare(y); c != 0) return c < 0;
  }
}

}  // namespace files
