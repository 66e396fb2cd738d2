/*
 * Lists project folders under a scan root as JSON rows, and suggests the roots a scan may start
 * from. scan_project_folders treats a root that itself holds project.json as a single project.
 * Otherwise it walks the root's direct subfolders, skips the tooling and output names, and passes
 * each subfolder to read_project_folder_summary. That function appends a row only for a
 * project.json that reads and parses. Rows are then stably sorted by name.
 * list_local_project_scan_roots offers the default projects root and, when it exists and differs,
 * a legacy folder found under the home or documents folder.
 */
#include "projects/project_scan.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

#include "core/files.hpp"
#include "projects/commands.hpp"
#include "projects/default_projects_root.hpp"
#include "core/unicode.hpp"
#include "platform/known_folders.hpp"
#include "project_host/files/project_read_cache.hpp"

namespace talmosk::projects {

namespace fs = std::filesystem;

namespace {

// Build output, tooling and the studio's own folders never hold a project.
constexpr std::array<std::string_view, 6> kSkippedFolderNames{"dist", "target", ".git", "backups", ".tal-mosk",
                                                              "node_modules"};

// The name of the older projects folder that list_local_project_scan_roots also offers when a
// folder by that name exists.
constexpr std::string_view kLegacyFolder = "FolioBridgeProjects";

std::string folder_display_name(const fs::path& folder) {
  const std::string last = folder.filename().native();
  // A folder name that is not valid UTF-8 is replaced by the word "project", so the row holds only
  // valid UTF-8 text.
  return core::is_valid_utf8(last) ? last : std::string("project");
}

std::string_view chapter_format(const fs::path& folder) {
  // The split chapter store is tested first, so a folder that holds both layouts reports "v2".
  if (core::is_regular_file_path(folder / "chapters" / "index.json")) return "v2";
  if (core::is_regular_file_path(folder / "chapters.json")) return "v1";
  return "unknown";
}

bool is_skipped_name(const std::string& name) {
  // A name that is not valid UTF-8 is never skipped, and it could not equal one of the ASCII names
  // in any case.
  return core::is_valid_utf8(name) &&
         std::find(kSkippedFolderNames.begin(), kSkippedFolderNames.end(), name) != kSkippedFolderNames.end();
}

core::Json scan_failure(std::string error) { return core::Json{{"success", false}, {"error", std::move(error)}}; }

core::Json scan_success(std::string_view root, std::string_view mode, std::vector<core::Json> rows) {
  return core::Json{{"success", true},
                    {"rootPath", std::string(root)},
                    {"scanMode", std::string(mode)},
                    {"projects", core::Json(std::move(rows))}};
}

std::optional<fs::path> legacy_projects_folder() {
  if (auto profile = platform::home_dir()) {
    // The synced Documents folder under the home directory is tried before the platform's
    // documents folder.
    fs::path candidate = *profile / "OneDrive" / "Documents" / kLegacyFolder;
    if (core::is_directory_path(candidate)) return candidate;
  }
  if (auto documents = platform::documents_dir()) {
    fs::path candidate = *documents / kLegacyFolder;
    if (core::is_directory_path(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

void read_project_folder_summary(const fs::path& folder, std::vector<core::Json>& rows) {
  const fs::path manifest = folder / "project.json";
  if (!core::is_regular_file_path(manifest)) return;
  auto text = core::read_utf8_file(manifest);
  if (!text) return;
  auto document = project_host::parse_project_json_text("project.json", *text);
  if (!document) return;
  const std::string path = core::path_text(folder);
  // projectId falls back to the folder path when id is missing or empty, so a row always carries
  // an id.
  auto id = core::string_at(*document, "id");
  core::Json row{{"path", path},
                 {"name", core::string_at(*document, "name").value_or(folder_display_name(folder))},
                 {"projectId", (id && !id->empty()) ? *id : path},
                 {"chapterFormat", std::string(chapter_format(folder))}};
  // Duplicates are detected with ASCII case ignored, so "C:/Books/A" and "c:/books/a" give one
  // row, and the row added first stays.
  const bool already_listed = std::any_of(rows.begin(), rows.end(), [&](const core::Json& existing) {
    return core::equals_ignoring_ascii_case(existing["path"].get_ref<const std::string&>(), path);
  });
  if (!already_listed) rows.push_back(std::move(row));
}

core::Result<core::Json> scan_project_folders(std::string_view root_path) {
  // The trimmed text is also what rootPath echoes back in the reply.
  const std::string_view root_text = core::trim_white_space(root_path);
  if (root_text.empty()) return scan_failure("Scan root is required.");
  const fs::path root{std::string(root_text)};
  if (!core::is_directory_path(root)) return scan_failure("Not a folder: " + std::string(root_text));
  std::vector<core::Json> rows;
  // A root that is itself a project yields scanMode "single" with at most one row, and its
  // subfolders are not searched.
  if (core::is_regular_file_path(root / "project.json")) {
    read_project_folder_summary(root, rows);
    return scan_success(root_text, "single", std::move(rows));
  }
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) return scan_failure(error.message());
  // An iteration error stops the walk but keeps the rows already found, and the scan still answers
  // success.
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    const fs::path child = root / entries->path().filename();
    if (!core::is_directory_path(child) || is_skipped_name(child.filename().native())) continue;
    read_project_folder_summary(child, rows);
  }
  // stable_sort keeps folders with equal names in directory order. Names compare byte by byte, so
  // "Zeta" sorts before "alpha".
  std::stable_sort(rows.begin(), rows.end(), [](const core::Json& a, const core::Json& b) {
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  return scan_success(root_text, "children", std::move(rows));
}

core::Result<core::Json> list_local_project_scan_roots() {
  const fs::path default_root = default_projects_root();
  core::Json roots = core::Json::array();
  roots.push_back({{"label", "Tal Mosk Studio projects"}, {"path", core::path_text(default_root)}});
  // The legacy root is left out when its path equals the default root, so one folder is never
  // listed twice.
  if (auto legacy = legacy_projects_folder(); legacy && *legacy != default_root)
    roots.push_back({{"label", "Folio Bridge projects"}, {"path", core::path_text(*legacy)}});
  return core::Json{{"success", true}, {"roots", std::move(roots)}};
}

}  // namespace talmosk::projects
