// A full disk, as SQLite meets it: while a FullDiskVfs lives it is SQLite's
// default file system, the real one in every respect except that a write to
// a file whose name ends with the given suffix fails the way the system's
// file system fails it when no space is left (SQLITE_FULL, with ENOSPC as
// the last system error). It counts the files of that name it opened, so a
// test sees how often a write was attempted without timing anything.
//
// One at a time in a process; connections opened while it lives use it, and
// must be closed before it ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

struct sqlite3_vfs;

namespace talmosk::testing {

class FullDiskVfs {
 public:
  explicit FullDiskVfs(std::string full_suffix);
  ~FullDiskVfs();
  FullDiskVfs(const FullDiskVfs&) = delete;
  FullDiskVfs& operator=(const FullDiskVfs&) = delete;

  // Files whose name ends with the suffix that were opened so far.
  std::size_t full_files_opened() const { return opened_.load(); }

 private:
  struct Impl;
  static int open(sqlite3_vfs* vfs, const char* name, struct sqlite3_file* file, int flags, int* out_flags);

  std::string suffix_;
  std::atomic<std::size_t> opened_{0};
  Impl* impl_;
};

}  // namespace talmosk::testing
