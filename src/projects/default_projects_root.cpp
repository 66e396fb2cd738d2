/*
 * Locates the default projects folder and decides whether a given folder lies inside it. The root
 * is built from a base folder. The copy under the profile's OneDrive Documents wins only when the
 * primary holds no project and the alternative does. The containment test first refuses any "." or
 * ".." component. It compares real paths when the root exists on disk, and lower-cased
 * slash-normalised text otherwise.
 */
#include "projects/default_projects_root.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/files.hpp"
#include "core/unicode.hpp"
#include "platform/known_folders.hpp"
#include "projects/commands.hpp"

namespace talmosk::projects {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStudioFolder = "Tal Mosk Studio";
constexpr std::string_view kProjectsFolder = "TalMoskProjects";

fs::path projects_base_folder() {
  // Base folders are tried in a fixed order; the first one available wins.
  if (auto documents = platform::documents_dir()) return *documents;
  if (auto local = platform::local_app_data_dir()) return *local;
  std::error_code error;
  fs::path current = fs::current_path(error);
  if (!error) return current;
  return fs::path(".");
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// True when a component between "/" or "\" separators is "." or "..".
bool has_dot_component(std::string_view text) {
  std::size_t start = 0;
  // "<=" also visits the empty last component, so "a/" checks "" after "a".
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view component = text.substr(start, end - start);
    if (component == "." || component == "..") return true;
    start = end + 1;
  }
  return false;
}

// The real-path test: `candidate` resolved as far as it exists must equal
// `root` or continue it with further components.
bool real_path_inside(const fs::path& root, std::string_view candidate) {
  std::error_code error;
  const fs::path real_root = fs::canonical(root, error);
  if (error) return false;
  // A relative candidate is resolved against the working folder; a result that is still not
  // absolute is refused.
  const fs::path real_candidate = fs::weakly_canonical(fs::path(std::string(candidate)), error);
  if (error || !real_candidate.is_absolute()) return false;
  // Whole components are compared: with root /a/b, the candidate /a/b/c is inside, while /a/bc
  // differs at "bc" and is not.
  const auto mismatch =
      std::mismatch(real_root.begin(), real_root.end(), real_candidate.begin(), real_candidate.end());
  return mismatch.first == real_root.end();
}

bool textual_inside(std::string_view root_text, std::string_view candidate) {
  const std::string root_form = normalize_path_for_compare(root_text);
  const std::string candidate_form = normalize_path_for_compare(candidate);
  const std::string_view a = without_trailing_slashes(candidate_form);
  const std::string_view b = without_trailing_slashes(root_form);
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  // The separator check keeps "c:/x/pp" from counting as inside "c:/x/p".
  return a.size() > b.size() && a.starts_with(b) && a[b.size()] == '/';
}

}  // namespace

bool folder_holds_project(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return false;
  // A failed step ends the listing and the answer is false, even if later entries would hold a
  // project.
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return false;
    const fs::path child = entries->path();
    if (core::is_directory_path(child) && core::is_regular_file_path(child / "project.json")) return true;
  }
  return false;
}

fs::path default_projects_root() {
  const fs::path primary = projects_base_folder() / kStudioFolder / kProjectsFolder;
  if (folder_holds_project(primary)) return primary;
  const auto profile = platform::home_dir();
  if (!profile) return primary;
  // The alternative is checked only when a home folder is known; otherwise the primary is returned
  // even if it holds no project.
  const fs::path alternative = *profile / "OneDrive" / "Documents" / kStudioFolder / kProjectsFolder;
  return folder_holds_project(alternative) ? alternative : primary;
}

core::Result<core::Json> get_default_projects_root() { return core::Json(core::path_text(default_projects_root())); }

std::string normalize_path_for_compare(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return core::to_lower_full(slashed);
}

bool is_inside_default_projects_root(std::string_view folder) {
  const std::string_view trimmed = core::trim_white_space(folder);
  if (trimmed.empty() || has_dot_component(trimmed)) return false;
  const fs::path root = default_projects_root();
  const std::string root_text = core::path_text(root);
  if (has_dot_component(root_text)) return false;
  // An existing root means real paths, with links resolved, decide; a missing root falls back to
  // the text comparison.
  if (core::is_directory_path(root)) return real_path_inside(root, trimmed);
  return textual_inside(root_text, trimmed);
}

}  // namespace talmosk::projects
