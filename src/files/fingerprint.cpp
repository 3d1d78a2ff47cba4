#include "files/fingerprint.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "files/path_text.hpp"
#include "model/config.hpp"
#include "model/digest.hpp"
#include "model/paths.hpp"
#include "model/text.hpp"
#include "platform/directory.hpp"

namespace files {
namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date.
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The calendar the rest of the system renders dates in spans the years -262,143 to 262,142.
constexpr int64_t kMinSeconds = days_from_civil(-262143, 1, 1) * 86400;
constexpr int64_t kMaxSeconds = days_from_civil(262143, 1, 1) * 86400 - 1;

}  // namespace

std::string file_id_text(uint64_t device, uint64_t inode) {
  return fmt::format(FMT_COMPILE("Inode {{ device_id: {}, inode_number: {} }}"), device, inode);
}

void Fingerprint::serialize(std::string& out) const { model::write_json(*this, out); }

model::Result<std::string> Fingerprint::key() const {
  std::string text;
  // Room for the object of any fingerprint a status query makes (185 bytes at most), made once.
  text.reserve(192);
  serialize(text);
  auto digest = model::sha256_hex(text);
  if (!digest) return model::fail("Cannot compute the file fingerprint digest.");
  return std::move(*digest);
}

model::Result<Fingerprint> read_fingerprint(const json::Value& value) { return json::read<Fingerprint>(value); }

namespace {

// The length and modification time from a regular file's own status; the caller adds its identity.
model::Result<Fingerprint> length_and_time(const struct stat& own) {
  Fingerprint out;
  out.length = static_cast<uint64_t>(own.st_size);
  int64_t seconds = own.st_mtim.tv_sec;
  int64_t nanos = own.st_mtim.tv_nsec;
  seconds += nanos / 1'000'000'000;
  nanos %= 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return model::fail("File modification date is out of range.");
  out.modified_seconds = seconds;
  out.modified_nanos = static_cast<uint32_t>(nanos);
  return out;
}

}  // namespace

model::Result<Fingerprint> fingerprint(std::string_view path) {
  // The common case in one resolution: a plain path opened without following any link is the
  // canonical path of a file that is no link itself, so its one status serves for the checks
  // below, which otherwise resolve the path three times (realpath alone reads every component as
  // a link). Anything else, failures included, takes the full path below, which words the errors.
  if (path.find('\0') == std::string_view::npos && is_plain_absolute(path)) {
    if (auto opened = platform::open_path_without_links(path)) {
      struct stat own {};
      if (::fstat(opened->get(), &own) == 0) {
        if (!S_ISREG(own.st_mode))
          return model::fail("Only regular files can be processed: " + model::lossy_utf8(path));
        auto print = length_and_time(own);
        if (!print) return print;
        print->file_id = file_id_text(static_cast<uint64_t>(own.st_dev), static_cast<uint64_t>(own.st_ino));
        return print;
      }
    }
  }
  const std::string p(path);
  const std::string shown = model::lossy_utf8(path);
  struct stat own {};
  // The system would see a shorter path than the caller's, so a NUL byte is refused as an invalid name.
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(model::Error::from_errno("Cannot inspect " + shown, EINVAL));
  }
  if (::lstat(p.c_str(), &own) != 0) return std::unexpected(model::Error::from_errno("Cannot inspect " + shown, errno));
  if (!S_ISREG(own.st_mode)) return model::fail("Only regular files can be processed: " + shown);

  std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(p.c_str(), nullptr), &std::free);
  if (!canonical) return std::unexpected(model::Error::system(errno));
  if (model::path_key(canonical.get()) != model::path_key(path)) {
    return model::fail("A source path traverses a symbolic link: " + shown);
  }

  auto print = length_and_time(own);
  if (!print) return print;
  struct stat followed {};
  if (::stat(p.c_str(), &followed) != 0) return std::unexpected(model::Error::system(errno));
  print->file_id = file_id_text(static_cast<uint64_t>(followed.st_dev), static_cast<uint64_t>(followed.st_ino));
  return print;
}

model::Result<Fingerprint> fingerprint_entry(int dir_fd, const char* name, std::string_view path) {
  struct stat own {};
  if (::fstatat(dir_fd, name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(model::Error::from_errno("Cannot inspect " + model::lossy_utf8(path), errno));
  }
  if (!S_ISREG(own.st_mode)) return model::fail("Only regular files can be processed: " + model::lossy_utf8(path));
  auto print = length_and_time(own);
  if (!print) return print;
  // A regular file is no link, so following links would find this same file: one query serves both.
  print->file_id = file_id_text(static_cast<uint64_t>(own.st_dev), static_cast<uint64_t>(own.st_ino));
  return print;
}

model::Result<bool> exists(std::string_view path) {
  const std::string p(path);
  struct stat st {};
  // A NUL byte would make the system inspect a shorter path than the caller's.
  const int err = path.find('\0') != std::string_view::npos ? EINVAL : (::lstat(p.c_str(), &st) == 0 ? 0 : errno);
  if (err == 0) return true;
  if (err == ENOENT) return false;
  return std::unexpected(model::Error::from_errno("Cannot inspect destination " + model::lossy_utf8(path), err));
}

}  // namespace files
