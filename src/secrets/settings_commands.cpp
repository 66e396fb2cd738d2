#include "secrets/commands.hpp"

#include "core/clock.hpp"
#include "platform/settings_secrets.hpp"
#include "project_host/files/project_writes.hpp"
#include "secrets/settings_file.hpp"

namespace talmosk::secrets {
namespace {

using core::Json;

core::Result<Json> read_settings(std::string_view project_path) {
  auto text = read_settings_text(project_path);
  if (!text) return core::fail(text.error());
  return parse_settings_text(*text);
}

}  // namespace

core::Result<Json> read_project_settings_sanitized(std::string_view project_path) {
  auto settings = read_settings(project_path);
  if (!settings) return core::fail(settings.error());
  return Json{{"success", true}, {"settings", platform::strip_settings_secrets(std::move(*settings))}};
}

core::Result<Json> write_project_settings_sanitized(std::string_view project_path, const Json& settings) {
  auto backup = write_settings_document(project_path, platform::strip_settings_secrets(settings));
  if (!backup) return core::fail(backup.error());
  return project_host::backup_reply(*backup);
}

core::Result<Json> migrate_project_settings_secrets(std::string_view project_path) {
  auto text = read_settings_text(project_path);
  if (!text) return core::fail(text.error());
  auto settings = parse_settings_text(*text);
  if (!settings) return core::fail(settings.error());
  const std::string now = core::get_unix_time_ms();
  auto migrated = platform::migrate_settings_secrets_to_keychain(std::move(*settings), now);
  if (!migrated) return core::fail(migrated.error());
  // Keys of one provider call never belong on disk or on the page, and a
  // file that somehow holds them must not keep them through a rewrite.
  if (migrated->settings.is_object()) migrated->settings.erase(std::string(platform::kRuntimeSecretsKey));
  // Every open of a project migrates: a file the migration would write back
  // byte for byte is left as it is, without a backup of itself.
  if (settings_document_text(migrated->settings) != *text) {
    if (auto written = write_settings_document(project_path, migrated->settings); !written) {
      return core::fail(written.error());
    }
  }
  Json references = Json::array();
  for (const auto& record : migrated->records) references.push_back(platform::provider_secret_record_to_json(record));
  const bool moved = !references.empty();
  return Json{{"success", true},
              {"settings", std::move(migrated->settings)},
              {"references", std::move(references)},
              {"migrated", moved}};
}

}  // namespace talmosk::secrets
