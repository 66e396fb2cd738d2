/*
 * Reads chapters into plain JSON objects on the blocking pool, and drops a project's read caches
 * both in this process and in the workers. Neither function keeps state of its own.
 */
#include "world_bible/world_command_support.hpp"

#include "project_host/chapters/chapter_selection.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "runtime/blocking_tasks.hpp"
#include "runtime/worker_calls.hpp"

namespace talmosk::world_bible {

core::Result<core::Json> read_world_chapter_objects(std::string_view project_path,
                                                    const std::vector<std::string>& ids) {
  // The lambda captures its own copies of the path and the ids, so the task does not depend on the
  // caller's views while it runs.
  return runtime::run_blocking_command_task([path = std::string(project_path), ids]() -> core::Result<core::Json> {
    auto chapters = project_host::require_chapters_by_ids(path, ids, core::Json::array());
    if (!chapters) return core::fail(chapters.error());
    core::Json objects = core::Json::array();
    for (const auto& chapter : *chapters) {
      objects.push_back(core::Json{{"id", chapter.id},
                                   {"title", chapter.title},
                                   {"original", chapter.original},
                                   {"translated", chapter.translated}});
    }
    return objects;
  });
}

void refresh_world_project_caches(std::string_view project_path) {
  // The local cache is dropped before the workers are told.
  project_host::invalidate_project_read_cache(project_path);
  runtime::invalidate_project_read_caches(project_path);
}

}  // namespace talmosk::world_bible
