#include "chapters/chapter_storage_params.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  // Run on every save of the whole list, so it allocates no name or set
  // node per row. The first row in list order that fails is reported: the
  // first without a usable id, or an earlier one that repeats a row before it.
  const auto row_name = [what](std::size_t index) { return std::string(what) + "[" + std::to_string(index) + "]"; };
  std::vector<std::pair<std::string_view, std::size_t>> ids;
  ids.reserve(rows.size());
  std::size_t first_unusable = rows.size();
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const core::Json* id = core::find_key(rows[index], "id");
    if (id == nullptr || !id->is_string() || !project_host::is_safe_chapter_id(id->get_ref<const std::string&>())) {
      first_unusable = index;
      break;
    }
    ids.emplace_back(id->get_ref<const std::string&>(), index);
  }
  // Sorted by id, then by place: the second row of each run of one id is
  // where that id is first repeated.
  std::sort(ids.begin(), ids.end());
  std::size_t first_repeat = rows.size();
  for (std::size_t at = 1; at < ids.size(); ++at) {
    if (ids[at].first == ids[at - 1].first && (at < 2 || ids[at - 2].first != ids[at].first)) {
      first_repeat = std::min(first_repeat, ids[at].second);
    }
  }
  if (first_repeat < first_unusable) {
    const std::string& id = rows[first_repeat].at("id").get_ref<const std::string&>();
    return core::fail(row_name(first_repeat) + " repeats the chapter id: " + id);
  }
  if (first_unusable == rows.size()) return {};
  const core::Json* id = core::find_key(rows[first_unusable], "id");
  if (id == nullptr || !id->is_string()) return core::fail(row_name(first_unusable) + " has no text id.");
  return core::fail(row_name(first_unusable) + " has an unsafe id: " + id->get_ref<const std::string&>());
}

}  // namespace talmosk::chapters
