/*
 * Wraps the project host's path guard, JSON parser and atomic file write for settings.json, and
 * turns path errors into display text. A write drops the in-process read cache and then starts
 * cache invalidation in the workers, but only after the atomic write has succeeded.
 */
#include "secrets/settings_file.hpp"

#include "project_host/guard/path_guard.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_host/files/project_writes.hpp"
#include "runtime/worker_calls.hpp"

namespace talmosk::secrets {
core::Result<std::string> read_settings_text(std::string_view project_path) {
  auto text = project_host::resolve_project_path_text(project_path, kSettingsFile);
  if (!text) return core::fail(project_host::display_project_path_error(text.error()));
  return std::move(*text);
}

core::Result<core::Json> parse_settings_text(std::string_view text, std::string_view file_label) {
  return project_host::parse_project_json_text(file_label, text);
}

core::Result<std::optional<std::string>> write_settings_document(std::string_view project_path,
                                                                 const core::Json& settings) {
  // force_backup is passed as true for every settings write.
  auto backup = project_host::write_project_file_atomic(project_path, kSettingsFile, settings_document_text(settings),
                                                        /*force_backup=*/true);
  if (!backup) return core::fail(project_host::display_project_path_error(backup.error()));
  // Caches are dropped only after a successful write, in process first and then in the workers, so
  // cached readers stop seeing the old file.
  project_host::invalidate_project_read_cache(project_path);
  runtime::spawn_invalidate_project_read_caches(project_path);
  return std::move(*backup);
}

// Both the write and the migration's unchanged-bytes comparison use this function, so they always
// serialise alike.
std::string settings_document_text(const core::Json& settings) { return core::to_pretty_json(settings); }

}  // namespace talmosk::secrets
