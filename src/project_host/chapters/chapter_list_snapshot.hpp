// Chapter lists of a project read once and then shared, so a chat turn on a
// long book lists its chapters without parsing, copying or probing the whole
// book each time. The eight most recently read lists of each kind are kept.
// Safe from any thread; a shared document is never changed after it is
// stored.
#pragma once

#include <memory>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::project_host {

// The single-file chapter list (what load_project_chapters answers for a
// folder without the split store), as load_single_file_chapters_from_disk
// reads it; errors are its errors, never kept. A list is kept per version of
// its files, the identity of chapters.json and chapters.json.bak (device,
// inode, size, modification and change times, or absence): any change to
// either file reads it afresh. Meant for folders without the split store; it
// does not check.
core::Result<std::shared_ptr<const core::Json>> load_single_file_chapters_shared(std::string_view project_path);

// The split store's catalog rows (read_split_chapter_store without bodies:
// their flags say which body files exist), built from chapters/index.json as
// the project read cache serves it and kept for as long as the cache serves
// that same document (project_read_cache.hpp) and no project's read cache
// was dropped since (project_read_generation): a write through the studio,
// which may add or remove body files without changing the index, makes the
// next call build the rows afresh; a body file added or removed behind the
// studio's back shows in the flags once the index changes or the studio
// writes a project.
core::Result<std::shared_ptr<const core::Json>> load_split_chapter_catalog_shared(std::string_view project_path);

}  // namespace talmosk::project_host
