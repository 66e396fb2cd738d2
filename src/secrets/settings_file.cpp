#include "secrets/settings_file.hpp"

#include <filesystem>
#include <system_error>

#include "platform/settings_secrets.hpp"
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

// The backup holds the previous settings.json byte for byte, plaintext keys
// included; it is rewritten stripped. A backup that cannot be rewritten is
// removed rather than left holding a key. One that does not parse cannot be
// told apart from any other broken file and stays as the user's copy.
void strip_settings_backup(std::string_view project_path, const std::string& backup_path) {
  const std::string relative =
      std::filesystem::path(backup_path).lexically_relative(std::filesystem::path(project_path)).generic_string();
  auto text = project_host::resolve_project_path_text(project_path, relative);
  if (!text) return;
  auto previous = core::parse_json(*text);
  if (!previous) return;
  const core::Json stripped = platform::strip_settings_secrets(*previous);
  if (stripped == *previous) return;
  if (!project_host::write_project_file_atomic(project_path, relative, core::to_pretty_json(stripped), false)) {
    std::error_code ignored;
    std::filesystem::remove(backup_path, ignored);
  }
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
  if (*backup) strip_settings_backup(project_path, **backup);
  project_host::invalidate_project_read_cache(project_path);
  runtime::spawn_invalidate_project_read_caches(project_path);
  return std::move(*backup);
}

}  // namespace talmosk::secrets
