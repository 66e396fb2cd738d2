/*
 * Reads a project file's text and reveals a project path in the desktop file manager. Each first
 * has the project path guard resolve the relative path.
 */
#include "projects/commands.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "platform/desktop_open.hpp"
#include "project_host/guard/path_guard.hpp"

namespace talmosk::projects {

core::Result<core::Json> read_project_file(std::string_view project_path, std::string_view relative_path) {
  auto text = project_host::resolve_project_path_text(project_path, relative_path);
  if (!text) return core::fail(project_host::display_project_path_error(text.error()));
  // The reply is the raw text as a JSON string, not a parsed document.
  return core::Json(std::move(*text));
}

core::Result<core::Json> reveal_project_file(std::string_view project_path, std::string_view relative_path) {
  auto resolved = project_host::resolve_project_path_or_text(project_path, relative_path);
  if (!resolved) return core::fail(resolved.error());
  // stat follows links, so a link to a folder opens that folder and a dangling link is reported as
  // missing.
  struct stat info {};
  if (::stat(resolved->c_str(), &info) != 0) return core::fail("Path does not exist: " + *resolved);
  // File managers opened through the desktop cannot select a file, so the
  // folder that holds it is shown.
  const std::string folder =
      S_ISDIR(info.st_mode) ? *resolved : std::filesystem::path(*resolved).parent_path().string();
  if (auto opened = platform::open_with_desktop(folder); !opened) return core::fail(opened.error());
  return core::Json{{"success", true}};
}

}  // namespace talmosk::projects
