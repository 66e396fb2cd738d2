#include "secrets/settings_file.hpp"

#include "project_host/guard/path_guard.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_host/files/project_writes.hpp"
#include "runtime/worker_calls.hpp"

namespace talmosk::secrets {
namespace {

// nlohmann ends its syntax errors with "; last read: '<token>'", and the token
// can be the start of a key whose closing quote is missing.
std::string message_without_input(std::string message) {
  const std::size_t quoted = message.find("; last read:");
  if (quoted != std::string::npos) message.erase(quoted);
  return message;
}

}  // namespace

core::Result<std::string> read_settings_text(std::string_view project_path) {
  auto text = project_host::resolve_project_path_text(project_path, kSettingsFile);
  if (!text) return core::fail(project_host::display_project_path_error(text.error()));
  return std::move(*text);
}

core::Result<core::Json> parse_settings_text(std::string_view text, std::string_view error_prefix) {
  auto parsed = core::parse_json(text);
  if (!parsed) return core::fail(std::string(error_prefix) + message_without_input(parsed.error()));
  return parsed;
}

core::Result<std::optional<std::string>> write_settings_document(std::string_view project_path,
                                                                 const core::Json& settings) {
  auto backup = project_host::write_project_file_atomic(project_path, kSettingsFile, core::to_pretty_json(settings),
                                                        /*force_backup=*/true);
  if (!backup) return core::fail(project_host::display_project_path_error(backup.error()));
  project_host::invalidate_project_read_cache(project_path);
  runtime::spawn_invalidate_project_read_caches(project_path);
  return std::move(*backup);
}

}  // namespace talmosk::secrets
