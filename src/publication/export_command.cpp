// The folder export of a digital publication: the host settles the folder,
// gathers the open review issues and hands the writing to the worker. Where
// no dialog can be shown it writes into the project's export folder and
// offers the book to the page as a browser download.
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "db/project_manifest.hpp"
#include "db/review_issues.hpp"
#include "platform/browser_downloads.hpp"
#include "platform/dialogs.hpp"
#include "project_host/files/export_folder.hpp"
#include "project_host/files/export_writes.hpp"
#include "projects/dialog_paths.hpp"
#include "publication/commands.hpp"
#include "publication/destinations.hpp"
#include "publication/digital_export.hpp"
#include "publication/export_files.hpp"
#include "publication/publication_package.hpp"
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

// Where the export goes, and whether the page is to download it.
struct ExportFolder {
  fs::path path;
  bool for_download = false;
};

// The caller's folder (an absolute one), else the one the user picks, else
// (no dialog can be shown) the project's export folder; none when the user
// cancelled. Nothing is created here but the project's export folder.
core::Result<std::optional<ExportFolder>> settle_folder(std::string_view project_path,
                                                        const std::optional<std::string>& output_dir) {
  if (output_dir && !core::is_blank(*output_dir)) {
    return std::optional<ExportFolder>(ExportFolder{fs::path(*output_dir), false});
  }
  if (!platform::dialogs_available()) {
    auto folder = project_host::project_export_folder(project_path);
    if (!folder) return core::fail(folder.error());
    return std::optional<ExportFolder>(ExportFolder{std::move(*folder), true});
  }
  auto picked = pick_export_folder();
  if (!picked) return core::fail(picked.error());
  if (!*picked) return std::optional<ExportFolder>();
  return std::optional<ExportFolder>(ExportFolder{std::move(**picked), false});
}

// The one file the browser downloads for an export: its file when it wrote
// one, else (a site or a Markdown bundle) a ZIP of what it wrote, beside it
// as "<book>-<format>.zip", its entries named relative to the folder.
core::Result<fs::path> download_file(const core::Json& result, const fs::path& folder, std::string_view project_path) {
  const core::Json* files = core::find_key(result, "files");
  const std::string primary = core::string_at(result, "primaryPath").value_or("");
  if (files && files->is_array() && files->size() == 1 && (*files)[0] == primary) return fs::path(primary);
  ZipContainer zip;
  if (files && files->is_array()) {
    for (const core::Json& file : *files) {
      if (!file.is_string()) continue;
      const fs::path path(file.get<std::string>());
      auto bytes = project_host::read_export_file(path);
      if (!bytes) return core::fail(bytes.error());
      zip.add(core::path_text(path.lexically_relative(folder)), std::move(*bytes));
    }
  }
  const std::string format = core::string_at(result, "format").value_or("export");
  const fs::path bundle = folder / (publication_file_base(std::string(project_path)) + "-" + format + ".zip");
  if (auto written = zip.write_to(bundle); !written) return core::fail(written.error());
  return bundle;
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
  // What can be refused is refused before a dialog is shown or a folder made.
  if (!core::is_directory_path(fs::path(project_path))) {
    return export_failure("Project folder not found: " + std::string(project_path));
  }
  if (!exports_to_folder(destination_id)) return export_failure(not_a_folder_destination(destination_id));
  core::Json payload = {{"projectPath", project_path},
                        {"destinationId", destination_id},
                        {"presetId", core::text_or_null(preset_id)},
                        {"integrityBlocked", core::value_or_null(integrity_blocked)},
                        {"chapterIds", core::value_or_null(chapter_ids)},
                        {"studioChapters", core::value_or_null(studio_chapters)},
                        {"adminChapterMappings", core::value_or_null(admin_chapter_mappings)},
                        {"languageTo", core::text_or_null(language_to)}};
  if (page_chapters_have_translation(payload) == false) return export_failure(std::string(kNothingToExport));
  // A relative folder would be made against the studio's working folder, wherever that is.
  if (output_dir && !core::is_blank(*output_dir) && !fs::path(*output_dir).is_absolute()) {
    return export_failure("Export folder must be an absolute path: " + *output_dir);
  }
  auto review_issues = db::list_open_review_issues(db, *project_id);
  if (!review_issues) return core::fail(review_issues.error());

  auto settled = settle_folder(project_path, output_dir);
  if (!settled) return core::fail(settled.error());
  if (!*settled) return export_failure("Export cancelled.");
  const ExportFolder folder = std::move(**settled);
  std::error_code error;
  if (!fs::is_directory(folder.path, error)) {
    fs::create_directories(folder.path, error);
    if (error) return core::fail(error.message());
  }

  payload["outputDir"] = core::path_text(folder.path);
  payload["reviewIssues"] = std::move(*review_issues);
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
  if (result["success"] != true) return result;
  record_planned_publication_run(db, *project_id, publish_plan, "folder_export", result, started_at);
  if (folder.for_download) {
    // The files are written whatever happens here: a download that cannot be
    // offered is told beside the success, never in place of it.
    auto file = download_file(result, folder.path, project_path);
    if (file) {
      result["download"] = platform::offer_browser_download(*file);
    } else {
      result["downloadError"] = "The export was saved, but it could not be offered for download: " + file.error();
    }
  }
  return result;
}

}  // namespace talmosk::publication
