#pragma once
// Marks a directory append-only for the life of the object, so that nothing in it can be removed or
// renamed away, even by root; used to make removal and Trash failures happen for real.

#include <string>

namespace support {

class AppendOnlyDir {
 public:
  explicit AppendOnlyDir(std::string path);
  ~AppendOnlyDir();
  AppendOnlyDir(const AppendOnlyDir&) = delete;
  AppendOnlyDir& operator=(const AppendOnlyDir&) = delete;

  // False when the file system or the process's privileges refuse the flag; tests then skip.
  bool active() const { return active_; }

 private:
  std::string path_;
  bool active_ = false;
};

}  // namespace support
