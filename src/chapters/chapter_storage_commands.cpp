/*
 * Host-side chapter storage commands. Each builds a params object that starts with projectPath,
 * adds its own arguments, and forwards it to the worker under the matching method name. Only the
 * two saves check the shape of their input before forwarding; every other argument goes to the
 * worker unchecked. The storage-info query is the only command that asks for the raw worker reply,
 * and the rest use the default success envelope.
 */
#include "chapters/commands.hpp"

#include "project_host/files/worker_forwarding.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::chapters {
namespace {

using core::Json;

Json project_params(std::string_view project_path) { return Json{{"projectPath", project_path}}; }

// The reply kind defaults to kSuccessEnvelope, so only callers that want another kind have to pass
// one.
core::Result<Json> forward(std::string_view method, Json params, std::string_view project_path,
                           project_host::WorkerReply reply = project_host::WorkerReply::kSuccessEnvelope) {
  return project_host::forward_project_worker_method(method, std::move(params), project_path, reply);
}

}  // namespace

core::Result<Json> get_chapter_storage_info_command(std::string_view project_path) {
  return forward(runtime::worker_methods::kGetChapterStorageInfo, project_params(project_path), project_path, project_host::WorkerReply::kRaw);
}

core::Result<Json> migrate_chapter_storage_command(std::string_view project_path) {
  return forward(runtime::worker_methods::kMigrateChapterStorage, project_params(project_path), project_path);
}

core::Result<Json> save_chapter_content_store_command(std::string_view project_path, const Json& chapters,
                                                      const std::optional<std::vector<std::string>>& deleted_chapter_ids,
                                                      const std::optional<std::vector<Json>>& deleted_chapters) {
  // A non-array is refused here, before any forwarding happens, and the worker's
  // save_chapter_content_store_rows refuses it again.
  if (!chapters.is_array()) return core::fail("chapters must be a JSON array.");
  Json params = project_params(project_path);
  params["chapters"] = chapters;
  // An absent optional leaves its key out entirely, which the worker's chapter_deletions_param
  // treats the same as null, meaning that list deletes nothing.
  if (deleted_chapter_ids) params["deletedChapterIds"] = *deleted_chapter_ids;
  if (deleted_chapters) params["deletedChapters"] = *deleted_chapters;
  return forward(runtime::worker_methods::kSaveChapterContentStore, std::move(params), project_path);
}

core::Result<Json> save_chapter_content_command(std::string_view project_path, const Json& chapter) {
  if (!chapter.is_object()) return core::fail("chapter must be a chapter object.");
  Json params = project_params(project_path);
  params["chapter"] = chapter;
  return forward(runtime::worker_methods::kSaveChapterContent, std::move(params), project_path);
}

core::Result<Json> repair_chapter_variants_from_legacy_command(std::string_view project_path) {
  return forward(runtime::worker_methods::kRepairChapterVariantsFromLegacy, project_params(project_path), project_path);
}

core::Result<Json> assign_chapters_to_book_command(std::string_view project_path,
                                                   const std::vector<std::string>& chapter_ids,
                                                   std::string_view book_id) {
  Json params = project_params(project_path);
  params["chapterIds"] = chapter_ids;
  params["bookId"] = book_id;
  return forward(runtime::worker_methods::kAssignChaptersToBook, std::move(params), project_path);
}

core::Result<Json> assign_chapters_to_volume_command(std::string_view project_path,
                                                     const std::vector<std::string>& chapter_ids,
                                                     const std::optional<std::string>& volume_id) {
  Json params = project_params(project_path);
  params["chapterIds"] = chapter_ids;
  // A missing volume id is sent as JSON null, so the volumeId key is always present in the params.
  params["volumeId"] = volume_id ? Json(*volume_id) : Json(nullptr);
  return forward(runtime::worker_methods::kAssignChaptersToVolume, std::move(params), project_path);
}

}  // namespace talmosk::chapters
