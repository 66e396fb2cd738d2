// Parsed project documents kept across calls while the file on disk is
// provably the one that was parsed.
//
// The worker drops the project read cache (project_read_cache.hpp) on every
// call, because another process may have written the project since. A large
// document that seldom changes, such as the chapter index of a long book,
// would then be read and parsed again by every call. read_project_json_snapshot
// keeps the parsed document with the identity of the file it came from
// (device, inode, size, modification and status-change times in nanoseconds,
// taken by fstat on the descriptor that is then read) and serves it again
// only when an fstat of the file now at the path, opened afresh, gives the
// same identity.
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
// reads are never kept. The store's mutex is held only for a look-up, a store
// or a drop, never while a file is read or parsed. Any thread.
#pragma once

#include <memory>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::project_host {

// The project's document at `relative_path`, as read_project_json_file reads
// it (the same default documents and error texts), shared and never changed.
core::Result<std::shared_ptr<const core::Json>> read_project_json_snapshot(std::string_view project_path,
                                                                           std::string_view relative_path);

// Drops the document kept from the file at `resolved_path` (a path as the
// path guard resolves it), if any.
void drop_project_json_snapshot(std::string_view resolved_path);

}  // namespace talmosk::project_host
