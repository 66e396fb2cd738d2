#include "chapters/chapter_storage_methods.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>

#include "chapters/chapter_body_fields.hpp"
#include "chapters/chapter_storage_params.hpp"
#include "chapters/chapter_storage_state.hpp"
#include "chapters/chapter_store_writer.hpp"
#include "chapters/kept_document_memo.hpp"
#include "projects/foundation_checks.hpp"
#include "core/clock.hpp"
#include "db/project_manifest.hpp"
#include "core/files.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/guard/path_guard.hpp"
#include "project_host/files/project_backups.hpp"
#include "project_host/files/project_batch_journal.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_host/files/project_writes.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::chapters {

using backend_worker::MethodCall;
namespace {

namespace ph = project_host;
using core::Json;

std::size_t usable_entry_count(const Json& index) {
  std::size_t count = 0;
  for (const Json& entry : index) {
    if (index_entry_id(entry)) ++count;
  }
  return count;
}

// project.json with the migration marker set, ready for the migration batch.
core::Result<ph::ProjectFileWrite> stamped_project_document(const std::string& project_path,
                                                            const std::string& stamp) {
  if (!core::is_regular_file_path(std::filesystem::path(project_path) / "project.json")) {
    return core::fail("project.json not found");
  }
  auto project = ph::read_project_json_file(project_path, "project.json");
  if (!project) return core::fail("project.json cannot be read: " + project.error());
  if (!project->is_object()) return core::fail("project.json is not a JSON object.");
  (*project)["chaptersStorageMigratedAt"] = stamp;
  return ph::ProjectFileWrite{"project.json", core::to_pretty_json(*project), true};
}

// The legacy rows, each body that already lies at its split-store path
// taking the place of the legacy text: after the migration began, those
// files are the newer text (a rebuild after the index was lost).
Json with_split_bodies_kept(const std::string& project_path, Json rows) {
  for (Json& row : rows) {
    const std::string id = row.at("id").get<std::string>();
    for (const ChapterBodyFields& body : kChapterBodyFields) {
      if (!ph::chapter_body_file_exists(project_path, id, nullptr, body.body)) continue;
      row[std::string(body.text_key)] = "";
      row[std::string(body.flag_key)] = true;
    }
  }
  return rows;
}

// A first migration: chapters.json is the text in force. A body file that
// already lies at a row's split-store path was left by an earlier migration
// that never finished, and the project was edited as v1 since; the legacy
// text replaces it, and the old file is kept in a backup first.
core::Result<void> back_up_stale_bodies(const std::string& project_path, const Json& rows) {
  for (const Json& row : rows) {
    const std::string id = row.at("id").get<std::string>();
    for (const ChapterBodyFields& body : kChapterBodyFields) {
      if (!ph::chapter_body_file_exists(project_path, id, nullptr, body.body)) continue;
      const std::string relative = ph::chapter_body_relative_path(id, nullptr, body.body);
      auto backup = ph::backup_project_file(project_path, relative);
      if (!backup) return core::fail(ph::display_project_path_error(backup.error()));
    }
  }
  return {};
}

// Chapter folders under chapters/content/ that no row names but that hold a
// body: chapters added after an earlier migration whose index was lost.
// Appended in name order, untitled, their bodies kept.
void append_orphan_chapters(const std::string& project_path, Json& rows) {
  std::set<std::string, std::less<>> known;
  for (const Json& row : rows) known.insert(row.at("id").get<std::string>());
  std::set<std::string> orphans;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(project_path) / ph::kChapterContentFolder;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (it->is_directory(error) && ph::is_safe_chapter_id(name) && !known.contains(name)) orphans.insert(name);
  }
  for (const std::string& id : orphans) {
    Json row = {{"id", id}};
    bool any = false;
    for (const ChapterBodyFields& body : kChapterBodyFields) {
      const bool exists = ph::chapter_body_file_exists(project_path, id, nullptr, body.body);
      row[std::string(body.flag_key)] = exists;
      any = any || exists;
    }
    if (any) rows.push_back(std::move(row));
  }
}

Json info_result(const ChapterStorageState& state, std::size_t legacy_count) {
  Json info = {{"ok", true},
               {"format", state.split_store ? "v2" : "v1"},
               {"needsRecovery", state.recovery_reason.has_value()}};
  if (state.recovery_reason) info["recoveryReason"] = *state.recovery_reason;
  if (state.migrated_at) info["chaptersStorageMigratedAt"] = *state.migrated_at;
  if (state.index) {
    info["chapterCount"] = usable_entry_count(*state.index);
  } else if (!state.split_store) {
    info["chapterCount"] = legacy_count;
  }
  return info;
}

// What a save derives from the index in force alone.
struct IndexFacts {
  bool ids_pass_row_check = false;  // safe and distinct, as check_chapter_rows asks of rows
  std::vector<EntryFacts> entries;
};

IndexFacts facts_of_index(const Json& index) {
  return {check_chapter_rows(index, "rows").has_value(), facts_of_entries(index)};
}

// A save's answer, once this process's cached documents of the project,
// which the save may have changed, are dropped.
core::Result<Json> save_result(std::string_view project_path, const core::Result<SplitStoreCommit>& commit) {
  ph::invalidate_project_read_cache(project_path);
  if (!commit) return core::fail(commit.error());
  return Json{{"ok", true},
              {"chapterCount", commit->chapter_count},
              {"bodiesWritten", commit->bodies_written},
              {"bodiesRemoved", commit->bodies_removed}};
}

// The storage a save builds on, once a save of the project that a killed
// process cut short is finished: planned on the files from before it, a
// save would write its old index back over the finished one.
ChapterStorageState storage_after_recovery(std::string_view project_path) {
  auto recovered = ph::recover_interrupted_writes(project_path, ph::StagingSweep::AfterRecovery);
  if (recovered && recovered->batches_completed + recovered->batches_discarded > 0) {
    ph::invalidate_project_read_cache(project_path);
  }
  return inspect_chapter_storage(project_path);
}

// The chapters a list save deletes: `deletedChapters`, each an object with a
// text `id` and what its sender read of the chapter, and `deletedChapterIds`,
// ids named alone (an id in both keeps what was read of it).
core::Result<ChapterDeletions> chapter_deletions_param(const Json& payload) {
  ChapterDeletions deleted;
  if (const Json* read = core::find_key(payload, "deletedChapters"); read != nullptr && !read->is_null()) {
    const std::string error = "deletedChapters must be an array of chapter objects with a text id.";
    if (!read->is_array()) return core::fail(error);
    for (const Json& chapter : *read) {
      const Json* id = chapter.is_object() ? core::find_key(chapter, "id") : nullptr;
      if (id == nullptr || !id->is_string()) return core::fail(error);
      deleted.insert_or_assign(id->get<std::string>(), chapter);
    }
  }
  if (const Json* ids = core::find_key(payload, "deletedChapterIds"); ids != nullptr && !ids->is_null()) {
    if (!ids->is_array()) return core::fail("deletedChapterIds must be an array of chapter ids.");
    for (const Json& id : *ids) {
      if (!id.is_string()) return core::fail("deletedChapterIds must be an array of chapter ids.");
      deleted.try_emplace(id.get<std::string>(), nullptr);
    }
  }
  return deleted;
}

// The refusal of a chapter save without a split store: a folder that is no
// project at all is told so, rather than asked to migrate.
core::Result<Json> unmigrated_refusal(std::string_view project_path) {
  if (auto project = db::require_project_manifest(project_path); !project) return core::fail(project.error());
  return core::fail("This project uses v1 chapter storage; migrate it before saving the chapter content store.");
}

}  // namespace

core::Result<Json> worker::scan_project_foundation(MethodCall& /*call*/, const Json& payload) {
  const Json* files = core::find_key(payload, "files");
  if (files == nullptr || !files->is_object()) return core::fail("files is required.");
  return projects::judge_foundation_files(*files);
}

core::Result<Json> worker::get_chapter_storage_info(MethodCall& /*call*/, const Json& payload) {
  auto project_path = fresh_project_path_param(payload);
  if (!project_path) return core::fail(project_path.error());
  const ChapterStorageState state = inspect_chapter_storage(*project_path);
  std::size_t legacy_count = 0;
  if (!state.split_store) {
    auto legacy = legacy_chapter_rows(*project_path);
    if (!legacy) return core::fail(legacy.error());
    legacy_count = legacy->size();
  }
  return info_result(state, legacy_count);
}

core::Result<Json> worker::migrate_chapter_storage(MethodCall& /*call*/, const Json& payload) {
  auto project_path = fresh_project_path_param(payload);
  if (!project_path) return core::fail(project_path.error());
  const ChapterStorageState state = inspect_chapter_storage(*project_path);
  if (state.split_store && !state.recovery_reason) {
    Json result = info_result(state, 0);
    result["migrated"] = false;
    return result;
  }
  auto legacy = legacy_chapter_rows(*project_path);
  if (!legacy) return core::fail(legacy.error());
  if (auto checked = check_chapter_rows(*legacy, "chapters.json"); !checked) return core::fail(checked.error());
  Json rows = std::move(*legacy);
  if (state.recovery_reason) {
    rows = with_split_bodies_kept(*project_path, std::move(rows));
  } else if (auto kept = back_up_stale_bodies(*project_path, rows); !kept) {
    return core::fail(kept.error());
  }
  append_orphan_chapters(*project_path, rows);
  const std::string stamp = core::get_unix_time_ms();
  auto project = stamped_project_document(*project_path, stamp);
  if (!project) return core::fail(project.error());
  auto commit = write_split_chapter_store(*project_path, rows, nullptr, {}, {std::move(*project)});
  ph::invalidate_project_read_cache(*project_path);
  if (!commit) return core::fail(commit.error());
  return Json{{"ok", true},
              {"format", "v2"},
              {"migrated", true},
              {"recovered", state.recovery_reason.has_value()},
              {"chapterCount", commit->chapter_count},
              {"chaptersStorageMigratedAt", stamp}};
}

core::Result<Json> worker::save_chapter_content_store_rows(std::string_view project_path, const Json& chapters,
                                                           const ChapterDeletions& deleted) {
  if (!chapters.is_array()) return core::fail("chapters must be a JSON array.");
  const ChapterStorageState state = storage_after_recovery(project_path);
  // What a save derives from the index alone is worked out once per kept
  // index, for the saves it serves.
  static KeptDocumentMemo<IndexFacts> kept_index_facts;
  const auto facts = state.index ? kept_index_facts.answer(state.index, facts_of_index) : nullptr;
  // Rows in the order of an index whose ids passed the check are checked as
  // the writer walks them, each id against its entry's (an index is there,
  // so the store is split and the v1 refusal cannot come after a row's).
  const Json* in_order_of = facts && facts->ids_pass_row_check ? state.index.get() : nullptr;
  ChapterRowCheck row_check(chapters, "chapters", in_order_of);
  if (in_order_of == nullptr) {
    if (auto checked = check_chapter_rows(chapters, "chapters"); !checked) return core::fail(checked.error());
    if (!state.split_store && !state.migrated_at) return unmigrated_refusal(project_path);
  }
  const Json* previous = state.index.get();
  return save_result(project_path,
                     write_split_chapter_store(project_path, chapters, previous, deleted, {},
                                               in_order_of ? &row_check : nullptr, facts ? &facts->entries : nullptr));
}

core::Result<Json> worker::save_chapter_content_row(std::string_view project_path, const Json& chapter) {
  if (!chapter.is_object()) return core::fail("chapter must be a chapter object.");
  const Json* id = core::find_key(chapter, "id");
  if (id == nullptr || !id->is_string()) return core::fail("chapter has no text id.");
  if (!ph::is_safe_chapter_id(id->get_ref<const std::string&>())) {
    return core::fail("chapter has an unsafe id: " + id->get<std::string>());
  }
  const ChapterStorageState state = storage_after_recovery(project_path);
  if (!state.split_store) return unmigrated_refusal(project_path);
  if (!state.index) return core::fail(state.recovery_reason.value_or("chapters/index.json cannot be read."));
  // Where each chapter stands in the index is worked out once per kept index: a long book's one-chapter save then
  // looks at its own entry alone.
  static KeptDocumentMemo<std::unordered_map<std::string, std::size_t>> kept_positions;
  const auto positions = kept_positions.answer(state.index, entry_positions);
  return save_result(project_path, write_split_store_chapter(project_path, chapter, *state.index, *positions));
}

core::Result<Json> worker::save_chapter_content(MethodCall& /*call*/, const Json& payload) {
  auto project_path = fresh_project_path_param(payload);
  if (!project_path) return core::fail(project_path.error());
  const Json* chapter = core::find_key(payload, "chapter");
  if (chapter == nullptr) return core::fail("chapter must be a chapter object.");
  return save_chapter_content_row(*project_path, *chapter);
}

core::Result<Json> worker::save_chapter_content_store(MethodCall& /*call*/, const Json& payload) {
  auto project_path = fresh_project_path_param(payload);
  if (!project_path) return core::fail(project_path.error());
  const Json* chapters = core::find_key(payload, "chapters");
  if (chapters == nullptr) return core::fail("chapters must be a JSON array.");
  auto deleted = chapter_deletions_param(payload);
  if (!deleted) return core::fail(deleted.error());
  return save_chapter_content_store_rows(*project_path, *chapters, *deleted);
}

void worker::register_worker_methods() {
  static constexpr backend_worker::WorkerMethod kMethods[] = {
      {runtime::worker_methods::kScanProjectFoundation, worker::scan_project_foundation},
      {runtime::worker_methods::kGetChapterStorageInfo, worker::get_chapter_storage_info},
      {runtime::worker_methods::kMigrateChapterStorage, worker::migrate_chapter_storage},
      {runtime::worker_methods::kSaveChapterContentStore, worker::save_chapter_content_store},
      {runtime::worker_methods::kSaveChapterContent, worker::save_chapter_content},
      {runtime::worker_methods::kRepairChapterVariantsFromLegacy, worker::repair_chapter_variants_from_legacy},
      {runtime::worker_methods::kAssignChaptersToBook, worker::assign_chapters_to_book},
      {runtime::worker_methods::kAssignChaptersToVolume, worker::assign_chapters_to_volume},
  };
  backend_worker::register_worker_methods(kMethods);
}

}  // namespace talmosk::chapters
