// Which version of a file an open descriptor reads, and reading the rest of
// an open file.
//
// A FileIdentity is taken with fstat from the descriptor that is then read,
// so it describes exactly the file whose bytes were read (a path can name
// another file a moment later). Two identities compare equal when device,
// inode, size and the modification and status-change times (nanoseconds)
// all agree. Pure functions; safe from any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <string>

namespace talmosk::core {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;  // st_mtim
  std::int64_t changed_ns = 0;   // st_ctim: set by every change of the file, never by a caller
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity file_identity_of(const struct stat& info);

// The bytes from the descriptor's position to the file's end, read into one
// buffer sized from `size_hint` (the file's size from fstat; a file that
// grows or shrinks meanwhile is still read to its end). The error is the
// errno of the failed read. The descriptor stays open.
std::expected<std::string, int> read_open_file_bytes(int fd, std::int64_t size_hint);

// read_open_file_bytes into `content`, whose bytes are replaced and whose
// capacity is kept: a caller reading many files one after another reuses
// one buffer instead of touching fresh memory for each. On error `content`
// holds what was read before the failure.
std::expected<void, int> read_open_file_into(int fd, std::int64_t size_hint, std::string& content);

}  // namespace talmosk::core
