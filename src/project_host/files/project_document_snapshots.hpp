// Parsed project documents kept across calls while the file on disk is
// provably the one that was parsed, within a bound on the bytes they hold.
//
// The studio drops its project read cache (project_read_cache.hpp) after
// every write and every call handed to the worker, and the worker drops its
// own on every call, because another process may have written the project
// since. A large document that seldom changes, such as the chapter index of a
// long book, would then be read and parsed again by every call, and every
// value derived from it (derived_documents.hpp) worked out and kept again for
// the new copy. The snapshots keep the parsed document with the identity of
// the file it came from (device, inode, size, modification and status-change
// times in nanoseconds, taken by fstat on the descriptor that is then read)
// and serve the same shared document again only when an fstat of the file now
// at the path, opened afresh, gives the same identity. Both caches read
// through here, so a dropped read-cache entry costs an open and an fstat, not
// a parse, while its file is unchanged.
//
// An equal identity proves equal bytes, and a document is kept only when
// its file was settled when read (project_file_stamp.hpp: the racy-clean
// rule); a younger file is read every time. A clock that went back since the
// read drops the document.
//
// Documents are kept by the file's resolved path (as the path guard resolves
// it), so two spellings of one file share one entry, and every write of this
// process into a project (project_writes.hpp) drops the entry of each file it
// replaced, whether or not the write succeeded. Missing and blank files read
// as the default document (project_read_cache.hpp) and are never kept; failed
// reads are never kept.
//
// The kept documents hold at most the store's byte bound, as
// core::json_heap_bytes counts them; keeping one past it first lets go of the
// documents used least recently, and a document larger than the whole bound
// is not kept. A caller may still hold a document the store let go of.
//
// The store's mutex is held only for a look-up, a store or a drop, never
// while a file is read or parsed. Any thread.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/file_identity.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "project_host/files/project_file_stamp.hpp"

namespace talmosk::project_host {

// The bound of the process's store: the parsed indexes of a few books of
// 10,000 chapters (about 13 MB each) with their other documents.
inline constexpr std::size_t kProjectDocumentSnapshotBytes = std::size_t{64} << 20;

// A project document as read, shared and never changed, with what the read
// saw of its file.
struct SharedProjectDocument {
  std::shared_ptr<const core::Json> document;
  ProjectFileStamp stamp;  // of the file read, or "missing"
  bool vouched = false;    // the stamp vouches for the file (stamp_vouches at the read)
  std::size_t bytes = 0;   // core::json_heap_bytes of the document
};

class ProjectDocumentSnapshots {
 public:
  explicit ProjectDocumentSnapshots(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // The project's document at `relative_path`, as read_project_json_file
  // reads it (the same default documents and error texts): the kept document
  // while its file is provably unchanged, else the file read and parsed (and
  // kept when settled and not blank).
  core::Result<SharedProjectDocument> read(std::string_view project_path, std::string_view relative_path);

  // Drops the document kept from the file at `resolved_path` (a path as the
  // path guard resolves it), if any.
  void drop(std::string_view resolved_path);

  // The bytes the kept documents hold; never above the bound.
  std::size_t bytes() const;

 private:
  struct Kept {
    core::FileIdentity identity;
    core::SystemTime read_started;
    std::shared_ptr<const core::Json> document;
    std::size_t bytes = 0;
    std::list<std::string>::iterator use;  // its place in uses_
  };

  void keep_locked(const std::string& key, Kept kept);
  void erase_locked(std::map<std::string, Kept, std::less<>>::iterator found);

  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::map<std::string, Kept, std::less<>> entries_;
  std::list<std::string> uses_;  // keys, most recently used first
  std::size_t bytes_ = 0;
};

// The one store of the process, bounded by kProjectDocumentSnapshotBytes.
ProjectDocumentSnapshots& project_document_snapshots();

// project_document_snapshots().read(...)'s document.
core::Result<std::shared_ptr<const core::Json>> read_project_json_snapshot(std::string_view project_path,
                                                                           std::string_view relative_path);

// project_document_snapshots().drop(resolved_path).
void drop_project_json_snapshot(std::string_view resolved_path);

}  // namespace talmosk::project_host
