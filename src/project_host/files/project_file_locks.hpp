// Per-file locks of the project write layer.
//
// A write holds the lock of its target from its backup until its rename, so
// two writes of one file in this process never share a staging file or
// replace each other's staged bytes. Files are named by their lexically
// normal joined path (project folder / relative path). A set of files is
// locked in sorted order, so two batches cannot deadlock. The locks are not
// re-entrant: a holder must not lock the same file again.
//
// Internal to the write and backup layer. Thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talmosk::project_host {

// The lock name of a project file.
std::string project_file_lock_name(std::string_view project_path, std::string_view relative_path);

// Holds the locks of a set of files until it ends.
class ProjectFileLocks {
 public:
  // Blocks until every named file is locked; duplicate names count once.
  explicit ProjectFileLocks(std::vector<std::string> names);
  ~ProjectFileLocks();
  ProjectFileLocks(const ProjectFileLocks&) = delete;
  ProjectFileLocks& operator=(const ProjectFileLocks&) = delete;

 private:
  std::vector<std::string> names_;
};

}  // namespace talmosk::project_host
