/*
 * Shows a folder dialog through the platform dialog backend and turns the outcome into a
 * ProjectFileResult JSON reply. ask_for_folder serves both entry points and tells a dialog error,
 * a cancel and a chosen folder apart. open_project hands a chosen folder to open_project_folder,
 * which needs a regular project.json that reads as UTF-8 and parses. pick_import_folder only
 * echoes the chosen folder's path and carries no config. Dialog errors, cancels and read or parse
 * errors all come back as failure replies inside a successful Result.
 */
#include "projects/project_open.hpp"

#include <string>
#include <string_view>
#include <system_error>

#include "projects/default_projects_root.hpp"
#include "projects/dialog_paths.hpp"
#include "projects/project_file_result.hpp"
#include "projects/project_scan.hpp"
#include "core/files.hpp"
#include "platform/dialogs.hpp"
#include "project_host/files/project_read_cache.hpp"

namespace talmosk::projects {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOpenTitle = "Open Tal Mosk Studio Project";
constexpr std::string_view kImportTitle = "Choose Project Folder (contains project.json)";
constexpr std::string_view kNotAProject = "Selected folder is not a Tal Mosk Studio project (missing project.json).";

// The chosen folder, nothing when the user cancelled, or the dialog's error.
core::Result<std::optional<fs::path>> ask_for_folder(std::string_view title) {
  platform::FileDialogRequest request;
  request.title = std::string(title);
  request.directory = true;
  auto chosen = platform::dialog_backend()->open(request);
  if (!chosen) return core::fail(chosen.error());
  // An empty selection list is the cancel case. It becomes an empty optional so callers can tell
  // it apart from a dialog error.
  if (chosen->empty()) return std::optional<fs::path>();
  // Only the first entry of the selection is used.
  return std::optional<fs::path>(file_path_to_string(chosen->front().native()));
}

}  // namespace

core::Json open_project_folder(const fs::path& folder) {
  const fs::path manifest = folder / "project.json";
  std::error_code error;
  // The error_code overload keeps a stat failure, such as a permission error, from throwing, and
  // any such failure reads as "not a project".
  if (!fs::is_regular_file(manifest, error)) return to_json(ProjectFileResult::failure(std::string(kNotAProject)));
  auto text = core::read_utf8_file(manifest);
  if (!text) return to_json(ProjectFileResult::failure(text.error()));
  auto config = project_host::parse_project_json_text("project.json", *text);
  if (!config) return to_json(ProjectFileResult::failure(config.error()));
  ProjectFileResult result;
  result.success = true;
  result.path = core::path_text(folder);
  result.config = std::move(*config);
  return to_json(result);
}

core::Result<core::Json> open_project() {
  auto chosen = ask_for_folder(kOpenTitle);
  if (!chosen) return to_json(ProjectFileResult::failure(chosen.error()));
  if (!*chosen) return to_json(ProjectFileResult::failure("Open cancelled."));
  return open_project_folder(**chosen);
}

core::Result<core::Json> pick_import_folder() {
  auto chosen = ask_for_folder(kImportTitle);
  if (!chosen) return to_json(ProjectFileResult::failure(chosen.error()));
  if (!*chosen) return to_json(ProjectFileResult::failure("Import cancelled."));
  ProjectFileResult result;
  result.success = true;
  result.path = core::path_text(**chosen);
  return to_json(result);
}

}  // namespace talmosk::projects
