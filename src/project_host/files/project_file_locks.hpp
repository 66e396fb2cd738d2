// Per-file locks of the project write layer.
//
// A write holds the lock of its target from its backup until its rename, so
// two writes of one file in this process never share a staging file or
// replace each other's staged bytes. Files are named by their lexically
// normal joined path (project folder / relative path). A set of files is
// locked in sorted order, so two batches cannot deadlock. The locks are not
// re-entrant: a holder must not lock the same file again.
//
// The same file also holds the project document lock: a read-modify-write
// of one project document (project.json, world-bible.json, ...) holds it from
// its read through its write, so two such updates in this process never lose
// each other's changes. It is a separate table from the per-file locks, which
// the atomic write takes inside it, and it is not re-entrant either.
//
// Thread-safe.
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

// The lock name of a project document: the weakly canonical project folder
// joined with the document's lexically normal relative path, so two spellings
// of one project (a trailing slash, a `..` step, a link to the folder) share
// one lock.
std::string project_document_lock_name(std::string_view project_path, std::string_view relative_path);

// Holds the document lock of one project document until it ends. Blocks
// until no other holder has it. A holder may call the atomic writes of the
// same document (they take the per-file lock, not this one); it must not
// take this lock again.
class ProjectDocumentLock {
 public:
  ProjectDocumentLock(std::string_view project_path, std::string_view relative_path);
  ~ProjectDocumentLock();
  ProjectDocumentLock(const ProjectDocumentLock&) = delete;
  ProjectDocumentLock& operator=(const ProjectDocumentLock&) = delete;

 private:
  std::string name_;
};

}  // namespace talmosk::project_host
