/*
 * Builds the foundation scan request on the host and hands it to the worker. The project's six
 * foundation documents are read into one JSON object inside a blocking task. That object is sent
 * as the params member files to the worker's scan_project_foundation method, and the worker's
 * answer is returned as it comes. A failure of the blocking task fails the scan before the worker
 * is called.
 */
#include "projects/foundation_scan.hpp"

#include <string>

#include "core/log.hpp"
#include "platform/settings_secrets.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "projects/commands.hpp"
#include "runtime/blocking_tasks.hpp"
#include "runtime/worker_calls.hpp"
#include "projects/project_file_defaults.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::projects {
namespace {

using core::Json;

constexpr std::string_view kScanMethod = runtime::worker_methods::kScanProjectFoundation;

// A chapter store that cannot be loaded is logged with its error text and read as an empty list,
// so the scan still runs.
Json chapters_or_empty(std::string_view project_path) {
  auto chapters = project_host::load_chapters_catalog(project_path);
  if (chapters) return std::move(*chapters);
  core::log_plain_line("scan_project_foundation: load_chapters_catalog failed: " + chapters.error());
  return Json::array();
}

}  // namespace

Json gather_foundation_files(std::string_view project_path) {
  Json files = Json::object();
  files["project"] = read_project_file_or_default(project_path, "project.json");
  files["chapters"] = chapters_or_empty(project_path);
  files["characters"] = read_project_file_or_default(project_path, "characters.json");
  files["terms"] = read_project_file_or_default(project_path, "terms.json");
  files["summaries"] = read_project_file_or_default(project_path, "summaries.json");
  // Secrets are stripped here, before the object leaves the host.
  files["settings"] = platform::strip_settings_secrets(read_project_file_or_default(project_path, "settings.json"));
  return files;
}

core::Result<Json> scan_project_foundation(std::string_view project_path) {
  // The lambda owns a copy of the path, since a string_view owns nothing and need not outlive the
  // blocking task.
  auto files = runtime::run_blocking_task([path = std::string(project_path)] { return gather_foundation_files(path); });
  if (!files) return core::fail(files.error());
  return runtime::call_backend_worker_async(std::string(kScanMethod), Json{{"files", std::move(*files)}});
}

}  // namespace talmosk::projects
