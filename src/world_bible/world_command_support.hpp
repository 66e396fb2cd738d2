// What the World Bible commands share around their own steps: the chapter
// objects a pass reads its evidence from, the pass seams, and the refresh of a
// project's read caches after a write.
//
// Blocking; call from a command's task thread. No state.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::world_bible {

// A World Bible pass that the commands await: a request object in, the pass
// result (or its error text) out. The commands take them as arguments so that
// the passes' provider rounds stay in world_pass and a test can stand in.
using WorldPass = std::function<core::Result<core::Json>(const core::Json& request)>;

// [{id, title, original, translated}, ...] for the ids (require_chapters_by_ids
// with no overrides, run on the blocking pool). Its errors unchanged:
// "projectPath is required.", "No chapters matched the requested ids.", the
// store's, "Background task failed: ...".
core::Result<core::Json> read_world_chapter_objects(std::string_view project_path, const std::vector<std::string>& ids);

// Drops the project's cached reads in this process, then tells the workers
// (bump_project_read_scope_cache) and waits for them. Never fails.
void refresh_world_project_caches(std::string_view project_path);

}  // namespace talmosk::world_bible
