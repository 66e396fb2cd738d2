/*
 * Reads and checks worker parameters: the project folder, chapter id lists and chapter rows.
 * ChapterRowCheck checks one row at a time, so a writer can check rows as it walks them. When
 * given an ordered list of known entries, it passes each row whose id equals the entry at the same
 * position without any set bookkeeping. At the first mismatch it falls back to collecting every id
 * it has seen. check_chapter_rows runs the same check over a whole list.
 */
#include "chapters/chapter_storage_params.hpp"

#include <string>
#include <string_view>
#include <memory_resource>
#include <unordered_set>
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
  // If the path resolves, it is missing when the resolved folder is no directory. If resolving
  // fails with an Io error and the raw path is no directory either, it is also missing; any other
  // failure is shown through display_project_path_error.
  const bool missing = folder ? !core::is_directory_path(*folder)
                              : folder.error().kind == project_host::ProjectPathErrorKind::Io &&
                                    !core::is_directory_path(project_path);
  if (missing) return core::fail("Project folder not found: " + project_path);
  if (!folder) return core::fail(project_host::display_project_path_error(folder.error()));
  return project_path;
}

core::Result<std::string> fresh_project_path_param(const core::Json& payload) {
  auto project_path = project_path_param(payload);
  // Dropping cached documents first means the method reads the project's files as they are on disk
  // now, not as an earlier call cached them.
  if (project_path) project_host::invalidate_project_read_cache(*project_path);
  return project_path;
}

core::Result<std::vector<std::string>> chapter_ids_param(const core::Json& payload) {
  static constexpr core::ParamSpec kChapterIdsParam = {"chapterIds", core::ParamKind::Strings};
  auto ids = core::read_param(kChapterIdsParam, payload);
  // Every way a read can fail gives this same message.
  if (!ids) return core::fail("chapterIds must be an array of strings.");
  return (*ids)->get<std::vector<std::string>>();
}

core::Result<void> check_chapter_rows(const core::Json& rows, std::string_view what) {
  if (!rows.is_array()) return core::fail(std::string(what) + " must be an array of chapter objects.");
  // Without a known order, every row is checked for a safe id that no earlier row holds.
  ChapterRowCheck row_check(rows, what, nullptr);
  for (std::size_t index = 0; index < rows.size(); ++index) {
    if (auto checked = row_check.check(index); !checked) return checked;
  }
  return {};
}

ChapterRowCheck::ChapterRowCheck(const core::Json& rows, std::string_view what, const core::Json* in_order_of)
    : rows_(rows),
      what_(what),
      in_order_of_(in_order_of != nullptr && in_order_of->is_array() ? in_order_of : nullptr),
      in_order_(in_order_of_ != nullptr) {
  // In order mode the set stays empty until leave_order fills it.
  if (!in_order_) seen_.reserve(rows_.size());
}

core::Result<void> ChapterRowCheck::check(std::size_t index) {
  // Run on every save of the whole list: names are built only for an error,
  // and ids are compared where they lie in the rows.
  const auto row_name = [this, index] { return std::string(what_) + "[" + std::to_string(index) + "]"; };
  const core::Json* id = core::find_key(rows_[index], "id");
  if (id == nullptr || !id->is_string()) return core::fail(row_name() + " has no text id.");
  const std::string& text = id->get_ref<const std::string&>();
  // With known ids [a,b,c] and rows [a,b,x], rows 0 and 1 pass by matching; at row 2, x differs
  // from c, so leave_order records a and b, and x is then checked for safety and repetition.
  if (in_order_) {
    // The known list's ids are safe and distinct, so a row holding its
    // entry's id passes, as did every row before it.
    if (index < in_order_of_->size()) {
      const core::Json* known = core::find_key((*in_order_of_)[index], "id");
      // A row beyond the end of the known list, or one whose entry has no id, also leaves order.
      if (known != nullptr && *known == *id) return {};
    }
    leave_order(index);
  }
  if (!project_host::is_safe_chapter_id(text)) return core::fail(row_name() + " has an unsafe id: " + text);
  if (!seen_.insert(text).second) return core::fail(row_name() + " repeats the chapter id: " + text);
  return {};
}

// While still in order this returns success without looking at the row; once order has been left,
// or was never held, it runs the full check.
core::Result<void> ChapterRowCheck::check_in_place(std::size_t index) {
  if (in_order_) return {};
  return check(index);
}

void ChapterRowCheck::leave_order(std::size_t index) {
  in_order_ = false;
  // Earlier rows passed only by matching safe, distinct ids, so they need no recheck, but they
  // must go into the set so that a later row repeating one of them is caught; at("id") holds
  // because each of those rows passed with a string id.
  seen_.reserve(rows_.size());
  for (std::size_t before = 0; before < index; ++before) {
    seen_.insert(rows_[before].at("id").get_ref<const std::string&>());
  }
}

}  // namespace talmosk::chapters
