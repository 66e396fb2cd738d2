/*
 * Reads a project's chapter storage without changing anything: the migration marker in
 * project.json, the split store's index through the document snapshots, and the legacy
 * chapters.json with its backup as fallback.
 */
#include "chapters/chapter_storage_state.hpp"

#include "project_host/chapters/chapter_store.hpp"
#include "project_host/files/project_document_snapshots.hpp"
#include "project_host/files/project_read_cache.hpp"

namespace talmosk::chapters {

namespace ph = project_host;

ChapterStorageState inspect_chapter_storage(std::string_view project_path) {
  ChapterStorageState state;
  state.split_store = ph::has_split_chapter_store(project_path);
  if (auto project = ph::read_project_json_file(project_path, "project.json")) {
    auto marker = core::string_at(*project, "chaptersStorageMigratedAt");
    // An empty marker counts as no marker, so it alone never calls for recovery.
    if (marker && !marker->empty()) state.migrated_at = std::move(marker);
  }
  if (!state.split_store) {
    // Without the index, recovery is needed only when the marker exists; an unmigrated project
    // just uses the legacy store.
    if (state.migrated_at) {
      state.recovery_reason = "project.json marks the chapters as migrated, but chapters/index.json is missing.";
    }
    return state;
  }
  auto index = ph::read_project_json_snapshot(project_path, ph::kChapterIndexPath);
  // The index is kept only when it is an array; a failed read or a non-array leaves it null and
  // sets the reason.
  if (!index) {
    state.recovery_reason = "chapters/index.json cannot be read: " + index.error();
  } else if (!(*index)->is_array()) {
    state.recovery_reason = "chapters/index.json is not a chapter list.";
  } else {
    state.index = std::move(*index);
  }
  return state;
}

std::optional<std::string> index_entry_id(const core::Json& entry) {
  auto id = core::string_at(entry, "id");
  if (!id || !ph::is_safe_chapter_id(*id)) return std::nullopt;
  return id;
}

core::Result<core::Json> legacy_chapter_rows(std::string_view project_path) {
  auto chapters = ph::read_project_json_file(project_path, ph::kSingleFileChaptersPath);
  // An empty array falls through, so a chapters.json of [] with a two-row backup returns those two
  // rows.
  if (chapters && chapters->is_array() && !chapters->empty()) return chapters;
  auto backup = ph::read_project_json_file(project_path, ph::kSingleFileChaptersBackupPath);
  if (backup && backup->is_array()) return backup;
  if (!chapters) return core::fail("chapters.json cannot be read: " + chapters.error());
  // Reached when chapters.json reads but is empty or not an array and the backup gives no array.
  return core::Json::array();
}

}  // namespace talmosk::chapters
