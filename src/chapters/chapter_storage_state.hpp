// What the worker knows about a project's chapter storage before it changes
// anything: which store is in force, whether the split store must be rebuilt,
// and the rows of the legacy single-file store.
//
// The store in force is decided exactly as the project host's readers decide
// it (chapters/index.json is a regular file), so the worker's report and the
// host's reads never disagree. The split store needs recovery when its index
// exists but is no readable chapter list, or when project.json marks the
// chapters as migrated while the index is gone; the migration then rebuilds
// it.
//
// Reads go through the project read cache of this process; callers drop the
// project's entries first when another process may have written. The index,
// which grows with the book, is read through the project's document
// snapshots instead (project_document_snapshots.hpp): parsed again only when
// the file is not provably the one parsed before, so a change by another
// process is always seen. No state of its own; safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::chapters {

struct ChapterStorageState {
  bool split_store = false;                      // chapters/index.json is a regular file ("v2")
  std::shared_ptr<const core::Json> index;       // the index when it reads as an array; shared, never changed
  std::optional<std::string> recovery_reason;    // set when the split store must be rebuilt
  std::optional<std::string> migrated_at;        // project.json's chaptersStorageMigratedAt, when a non-empty string
};

ChapterStorageState inspect_chapter_storage(std::string_view project_path);

// The id of an index entry when the host's readers would read the entry: a
// string accepted by project_host::is_safe_chapter_id, used untrimmed.
std::optional<std::string> index_entry_id(const core::Json& entry);

// The legacy store as the host reads it while it is in force: chapters.json
// when it is a non-empty array, else chapters.json.bak when that is an array,
// else an empty list. Read even while the split store is in force (the
// migration's recovery and the variant repair need it). Fails only when
// chapters.json exists but cannot be read or parsed and the backup gives no
// array: answering "no chapters" then would hide the broken file's rows.
core::Result<core::Json> legacy_chapter_rows(std::string_view project_path);

}  // namespace talmosk::chapters
