#include "chapters/chapter_storage_params.hpp"

#include <set>

#include "core/files.hpp"
#include "core/param_reader.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/guard/path_guard.hpp"
#include "project_host/files/project_read_cache.hpp"

namespace talmosk::chapters {

core::Result<std::string> project_path_param(const core::Json& payload) {
  static constexpr core::ParamSpec kProjectPathParam = {"projectPath", core::ParamKind::Text,
                                                       core::ParamPresence::LenientRequired};
  auto read = core::read_param(kProjectPathParam, payload);
  if (!read) return core::fail("projectPath is required.");
  std::string project_path = (*read)->get<std::string>();
  auto folder = project_host::resolve_project_path(project_path, "");
  const bool missing = folder ? !core::is_directory_path(*folder)
                              : folder.error().kind == project_host::ProjectPathErrorKind::Io &&
                                    !core::is_directory_path(project_path);
  if (missing) return core::fail("Project folder not found: " + project_path);
  if (!folder) return core::fail(project_host::display_project_path_error(folder.error()));
  return project_path;
}

core::Result<std::string> fresh_project_path_param(const core::Json& payload) {
  auto project_path = project_path_param(payload);
  if (project_path) project_host::invalidate_project_read_cache(*project_path);
  return project_path;
}

core::Result<std::vector<std::string>> chapter_ids_param(const core::Json& payload) {
  static constexpr core::ParamSpec kChapterIdsParam = {"chapterIds", core::ParamKind::Strings};
  auto ids = core::read_param(kChapterIdsParam, payload);
  if (!ids) return core::fail("chapterIds must be an array of strings.");
  return (*ids)->get<std::vector<std::string>>();
}

core::Result<void> check_chapter_rows(const core::Json& rows, std::string_view what) {
  if (!rows.is_array()) return core::fail(std::string(what) + " must be an array of chapter objects.");
  std::set<std::string, std::less<>> seen;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const std::string row_name = std::string(what) + "[" + std::to_string(index) + "]";
    auto id = core::string_at(rows[index], "id");
    if (!id) return core::fail(row_name + " has no text id.");
    if (!project_host::is_safe_chapter_id(*id)) return core::fail(row_name + " has an unsafe id: " + *id);
    if (!seen.insert(*id).second) return core::fail(row_name + " repeats the chapter id: " + *id);
  }
  return {};
}

}  // namespace talmosk::chapters
