// The folder export of a digital publication: the host settles the folder,
// gathers the open review issues and hands the writing to the worker.
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "db/project_manifest.hpp"
#include "db/review_issues.hpp"
#include "platform/dialogs.hpp"
#include "projects/dialog_paths.hpp"
#include "publication/commands.hpp"
#include "publication/run_record.hpp"
#include "runtime/method_names.hpp"
#include "runtime/worker_calls.hpp"

namespace talmosk::publication {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExportDialogTitle = "Export digital publication";

core::Json export_failure(std::string error) { return core::Json{{"success", false}, {"error", std::move(error)}}; }

// The folder the user picks, none when they cancel, or the dialog's error.
core::Result<std::optional<fs::path>> pick_export_folder() {
  platform::FileDialogRequest request;
  request.title = std::string(kExportDialogTitle);
  request.directory = true;
  auto chosen = platform::dialog_backend()->open(request);
  if (!chosen) return core::fail(chosen.error());
  if (chosen->empty()) return std::optional<fs::path>();
  return std::optional<fs::path>(projects::file_path_to_string(chosen->front().native()));
}

}  // namespace

core::Result<core::Json> export_digital_publication_command(
    db::AppDb& db, std::string_view project_path, std::string_view destination_id,
    const std::optional<std::string>& preset_id, const std::optional<std::string>& output_dir,
    std::optional<bool> integrity_blocked, const std::optional<std::vector<std::string>>& chapter_ids,
    const std::optional<std::vector<core::Json>>& studio_chapters,
    const std::optional<std::vector<core::Json>>& admin_chapter_mappings,
    const std::optional<std::string>& language_to, const std::optional<core::Json>& publish_plan) {
  const std::string started_at = core::get_unix_time_ms();
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  // Nothing is asked or created for a project that is not there.
  if (!core::is_directory_path(fs::path(project_path))) {
    return export_failure("Project folder not found: " + std::string(project_path));
  }
  auto review_issues = db::list_open_review_issues(db, *project_id);
  if (!review_issues) return core::fail(review_issues.error());

  fs::path folder;
  if (output_dir && !core::is_blank(*output_dir)) {
    folder = fs::path(*output_dir);
    // A relative folder would be made against the studio's working folder, wherever that is.
    if (!folder.is_absolute()) return export_failure("Export folder must be an absolute path: " + *output_dir);
  } else {
    auto picked = pick_export_folder();
    if (!picked) return core::fail(picked.error());
    if (!*picked) return export_failure("Export cancelled.");
    folder = std::move(**picked);
  }
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    fs::create_directories(folder, error);
    if (error) return core::fail(error.message());
  }

  core::Json payload = {{"projectPath", project_path},
                        {"destinationId", destination_id},
                        {"presetId", core::text_or_null(preset_id)},
                        {"outputDir", core::path_text(folder)},
                        {"reviewIssues", std::move(*review_issues)},
                        {"integrityBlocked", core::value_or_null(integrity_blocked)},
                        {"chapterIds", core::value_or_null(chapter_ids)},
                        {"studioChapters", core::value_or_null(studio_chapters)},
                        {"adminChapterMappings", core::value_or_null(admin_chapter_mappings)},
                        {"languageTo", core::text_or_null(language_to)}};
  auto reply = runtime::call_backend_worker_async(runtime::worker_methods::kExportDigitalPublication,
                                                  std::move(payload));
  if (!reply) return core::fail(reply.error());

  core::Json result;
  if (core::bool_at(*reply, "ok") == true) {
    result = {{"success", true},
              {"format", core::copy_key(*reply, "format")},
              {"primaryPath", core::copy_key(*reply, "primaryPath")},
              {"files", core::copy_key(*reply, "files")}};
    for (const char* key : {"exportedChapterCount", "selectedChapterCount", "summary"}) {
      if (const core::Json* value = core::find_key(*reply, key)) result[key] = *value;
    }
  } else {
    result = export_failure(core::string_at(*reply, "error").value_or("Export failed."));
  }
  if (result["success"] == true) {
    record_planned_publication_run(db, *project_id, publish_plan, "folder_export", result, started_at);
  }
  return result;
}

}  // namespace talmosk::publication
