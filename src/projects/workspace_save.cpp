/*
 * Checks a page-supplied JSON object of project-relative paths and contents, then writes it as one
 * batch. checked_writes turns each member name into slash form and accepts it only as a listed
 * workspace file or a chapter body path. It refuses chapters.json once chapter storage is
 * migrated, rejects two names for one file, and turns each value into the bytes to write.
 * write_project_workspace finishes that check for every member before anything is written, and
 * drops the read cache after a batch succeeds. save_project_workspace runs it on a blocking task
 * and, on success, also clears the runtime's read caches.
 */
#include "projects/workspace_save.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "platform/settings_secrets.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_host/files/project_writes.hpp"
#include "projects/commands.hpp"
#include "runtime/blocking_tasks.hpp"
#include "runtime/worker_calls.hpp"

namespace talmosk::projects {
namespace {

using core::Json;

// The longest chapter id, in bytes, that is accepted as a folder name.
constexpr std::size_t kMaxSegmentBytes = 160;
constexpr std::string_view kSettingsPath = "settings.json";
constexpr std::string_view kSingleFileChapters = "chapters.json";

struct WorkspaceFile {
  std::string_view path;
  // Passed to the batch as each write's force-backup flag. It is set for settings, outline and the
  // two bible documents.
  bool force_backup;
};

constexpr std::array<WorkspaceFile, 13> kWorkspaceFiles{{
    {"project.json", false},
    {"settings.json", true},
    {"chapters.json", false},
    {"characters.json", false},
    {"terms.json", false},
    {"models.json", false},
    {"summaries.json", false},
    {"outline.json", true},
    {"style-bible.json", true},
    {"world-bible.json", true},
    {"decision-ledger.json", false},
    {"chapters/index.json", false},
    {"chapters/structure.json", false},
}};

constexpr std::array<std::string_view, 2> kChapterBodyFiles{"source.md", "translated.md"};

// Plain ASCII ranges, so the result does not depend on locale, and neither a slash nor a backslash
// can pass.
bool is_segment_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// chapters/content/<safe id>/<source.md|translated.md>, nothing else.
bool is_chapter_body_path(std::string_view path) {
  // With the content folder prefix removed, the rest must be one safe segment, a slash, and one of
  // the two body names. "ch-01/source.md" passes, while "a/b/source.md" fails because its file
  // part is "b/source.md".
  if (!path.starts_with(project_host::kChapterContentFolder)) return false;
  const std::string_view rest = path.substr(project_host::kChapterContentFolder.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view file = rest.substr(slash + 1);
  return is_safe_filename_segment(rest.substr(0, slash)) &&
         std::find(kChapterBodyFiles.begin(), kChapterBodyFiles.end(), file) != kChapterBodyFiles.end();
}

// The force-backup flag of an accepted path, or nothing for a refused one.
std::optional<bool> accepted_backup_flag(std::string_view path) {
  for (const WorkspaceFile& file : kWorkspaceFiles) {
    // The fixed list is checked first. Chapter bodies, which are not in it, never force a backup.
    if (file.path == path) return file.force_backup;
  }
  if (is_chapter_body_path(path)) return false;
  return std::nullopt;
}

// A settings document given as text is kept byte for byte unless it is an
// object holding secret members; those are never written, whatever the form.
std::string settings_content_text(const Json& value) {
  // A settings value given as JSON, not as text, is always stripped and re-serialised.
  if (!value.is_string()) return core::to_pretty_json(platform::strip_settings_secrets(value));
  std::string text = value.get<std::string>();
  auto parsed = core::parse_json(text);
  // Text that does not parse, or parses to something other than an object, is written as given.
  if (!parsed || !parsed->is_object()) return text;
  Json stripped = platform::strip_settings_secrets(*parsed);
  // The text is re-serialised only when stripping removed something, so unchanged settings text
  // keeps its exact formatting.
  return stripped == *parsed ? text : core::to_pretty_json(stripped);
}

std::string content_text(std::string_view path, const Json& value) {
  if (path == kSettingsPath) return settings_content_text(value);
  if (value.is_string()) return value.get<std::string>();
  return core::to_pretty_json(value);
}

core::Result<std::vector<project_host::ProjectFileWrite>> checked_writes(std::string_view project_path,
                                                                          const Json& files) {
  std::vector<project_host::ProjectFileWrite> writes;
  std::set<std::string, std::less<>> targets;
  for (const auto& [name, value] : files.items()) {
    std::string path = name;
    // The slash form is made before the lookup, so "chapters\index.json" and "chapters/index.json"
    // both reach the same accepted entry.
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::optional<bool> force_backup = accepted_backup_flag(path);
    if (!force_backup) return core::fail("Unsupported workspace file: " + name);
    // Only a migrated project refuses chapters.json. Before migration that file is still written.
    if (path == kSingleFileChapters && project_host::is_chapter_storage_migrated(project_path)) {
      return core::fail("This project uses v2 chapter storage; save chapters with saveChapterContentStore.");
    }
    // Two spellings of one file would share a staging file in the batch.
    if (!targets.insert(path).second) return core::fail("Duplicate workspace file: " + name);
    // A later failing member still discards every write built so far, since nothing reaches disk
    // until the whole batch is handed over.
    std::string bytes = content_text(path, value);
    writes.push_back({std::move(path), std::move(bytes), *force_backup});
  }
  return writes;
}

}  // namespace

bool is_safe_filename_segment(std::string_view chapter_id) {
  return !chapter_id.empty() && chapter_id.size() <= kMaxSegmentBytes &&
         std::all_of(chapter_id.begin(), chapter_id.end(), is_segment_byte);
}

core::Result<Json> write_project_workspace(std::string_view project_path, const Json& files) {
  if (!files.is_object()) return core::fail("files must be a JSON object keyed by relative path.");
  auto writes = checked_writes(project_path, files);
  if (!writes) return core::fail(writes.error());
  if (auto written = project_host::write_project_files_batch(project_path, *writes); !written) {
    // After a batch failure the read cache is left untouched.
    return core::fail(project_host::display_project_path_error(written.error()));
  }
  project_host::invalidate_project_read_cache(project_path);
  return Json{{"success", true}};
}

core::Result<Json> save_project_workspace(std::string_view project_path, const Json& files) {
  std::string path(project_path);
  auto saved = runtime::run_blocking_command_task([path, files] { return write_project_workspace(path, files); });
  // The runtime's caches are dropped only after a successful save, on top of the in-process drop
  // inside write_project_workspace.
  if (saved) runtime::invalidate_project_read_caches(path);
  return saved;
}

}  // namespace talmosk::projects
