#include "chapters/chapter_storage_params.hpp"

#include <string>
#include <string_view>
#include <memory_resource>
#include <unordered_set>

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
  // Run on every save of the whole list: names are built only for an error,
  // and ids are compared where they lie in the rows.
  const auto row_name = [what](std::size_t index) { return std::string(what) + "[" + std::to_string(index) + "]"; };
  // The ids seen so far, their nodes taken from one arena: a long book's
  // every save checks a thousand rows, and a heap node per row was most of
  // what the check cost.
  std::pmr::monotonic_buffer_resource arena;
  std::pmr::unordered_set<std::string_view> seen(&arena);
  seen.reserve(rows.size());
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const core::Json* id = core::find_key(rows[index], "id");
    if (id == nullptr || !id->is_string()) return core::fail(row_name(index) + " has no text id.");
    const std::string& text = id->get_ref<const std::string&>();
    if (!project_host::is_safe_chapter_id(text)) return core::fail(row_name(index) + " has an unsafe id: " + text);
    if (!seen.insert(text).second) return core::fail(row_name(index) + " repeats the chapter id: " + text);
  }
  return {};
}

}  // namespace talmosk::chapters
