/*
 * Splits a path into pieces by offset and length, skipping runs of slashes and every "." piece,
 * and builds each public function on those pieces. The string views returned point into the
 * caller's path, so that string must outlive them.
 */
#include "files/path_text.hpp"

#include "model/assert.hpp"

namespace files {
namespace {

struct Piece {
  std::size_t offset;
  std::size_t length;
};

// Offsets are kept, not views, so parent_path can cut the caller's path at the end of a piece:
// "/a//b/./c/" gives pieces at offsets 1, 4 and 8.
std::vector<Piece> pieces(std::string_view path) {
  std::vector<Piece> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    const std::string_view piece = path.substr(start, i - start);
    if (!piece.empty() && piece != ".") out.push_back({start, i - start});
  }
  return out;
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  for (const Piece& p : pieces(path)) out.push_back(path.substr(p.offset, p.length));
  return out;
}

std::optional<std::string_view> file_name(std::string_view path) {
  const auto all = pieces(path);
  if (all.empty()) return std::nullopt;
  const std::string_view last = path.substr(all.back().offset, all.back().length);
  if (last == "..") return std::nullopt;
  return last;
}

std::optional<std::string_view> parent_path(std::string_view path) {
  const auto all = pieces(path);
  if (all.empty()) return std::nullopt;
  if (all.size() == 1) {
    if (path.starts_with('/')) return std::string_view("/");
    return std::string_view();
  }
  const Piece& before = all[all.size() - 2];
  // For "/a//b/" the pieces are a (offset 1) and b (offset 4), so the parent is "/a". Anything
  // between that piece and the last one is dropped.
  return path.substr(0, before.offset + before.length);
}

std::string_view known_parent(std::string_view path) {
  const auto parent = parent_path(path);
  QUORREL_ASSERT(parent.has_value());
  return *parent;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty dir gives "/name", an absolute path.
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

bool same_components(std::string_view a, std::string_view b) {
  if (a.starts_with('/') != b.starts_with('/')) return false;
  return path_components(a) == path_components(b);
}

bool is_plain_absolute(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  size_t pos = 1;
  // The loop ends once pos passes the end: for "/a/b" it reads "a", then "b", then pos is 5. The
  // trailing-slash check above means no empty last piece is read.
  while (pos <= path.size()) {
    const size_t slash = path.find('/', pos);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view piece = path.substr(pos, end - pos);
    if (piece.empty() || piece == "." || piece == "..") return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace files
