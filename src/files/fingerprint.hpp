#pragma once
// File fingerprints: one version of one regular file (size, modification time, identity on its volume).
//
// Plain functions on the caller's thread; they read the file system and change nothing. A fingerprint
// costs three status or path queries and never reads file data.

#include <cstdint>
#include <string>
#include <string_view>

#include "files/json_read.hpp"
#include "model/error.hpp"
#include "model/record.hpp"

namespace files {

struct Fingerprint {
  uint64_t length = 0;           // JSON "length": size in bytes (status without following links)
  int64_t modified_seconds = 0;  // JSON "modifiedSeconds": whole seconds since 1970, rounded down
  uint32_t modified_nanos = 0;   // JSON "modifiedNanos": 0..999,999,999 past that second
  std::string file_id;           // JSON "fileId": "Inode { device_id: D, inode_number: I }"

  bool operator==(const Fingerprint&) const = default;

  // Appends the compact object {"length":..,"modifiedSeconds":..,"modifiedNanos":..,"fileId":".."}.
  void serialize(std::string& out) const;
  // SHA-256 of the compact JSON as 64 lower-case hexadecimal digits: the fingerprint's name in the
  // profile database and in run journals. Fails only if digesting fails.
  model::Result<std::string> key() const;
};

constexpr auto json_form(std::type_identity<Fingerprint>) {
  return model::tolerant_record<Fingerprint>("Fingerprint", model::field("length", &Fingerprint::length),
                                             model::field("modifiedSeconds", &Fingerprint::modified_seconds),
                                             model::field("modifiedNanos", &Fingerprint::modified_nanos),
                                             model::field("fileId", &Fingerprint::file_id));
}

// The fileId text for a device and inode number: "Inode { device_id: 2049, inode_number: 131 }".
// Both numbers are written in plain decimal (st_dev and st_ino as the system reports them).
std::string file_id_text(uint64_t device, uint64_t inode);

// Reads a fingerprint from its object (all four keys required, unknown keys ignored) or from an array of
// its four values; the expectation text of messages is "struct Fingerprint".
model::Result<Fingerprint> read_fingerprint(const json::Value& value);

// The fingerprint of a regular file reached without symbolic links. Errors: "Cannot inspect {path}" (with
// the system's error), "Only regular files can be processed: {path}", the bare system error of realpath or
// of the second status query, "A source path traverses a symbolic link: {path}",
// "File modification date is out of range.".
model::Result<Fingerprint> fingerprint(std::string_view path);

// The fingerprint of the entry `name` of the open directory `dir_fd`, for the folder walk, which reaches
// that directory from the canonical root without following links, so that `path` (the entry's full path,
// used in messages) is canonical by construction. One status query relative to the directory takes the
// place of the path form's three; results, messages and limits are those of `fingerprint(path)`.
model::Result<Fingerprint> fingerprint_entry(int dir_fd, const char* name, std::string_view path);

// True when anything (a dangling symbolic link included) exists at the path, false when nothing does;
// any other failure is "Cannot inspect destination {path}" with the system's error.
model::Result<bool> exists(std::string_view path);

}  // namespace files
