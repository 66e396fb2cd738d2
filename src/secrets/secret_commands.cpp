/*
 * Implements the secrets command bodies: each store, check or delete goes to the platform layer,
 * and the result is shaped as JSON. Clear-all is the only body that combines steps. It gathers the
 * trimmed extra refs into an ordered set, then rewrites each library project's settings.json
 * through clear_project_settings, which adds that project's refs to the same set. Only after every
 * project is rewritten does it delete each collected ref once, counting successes and failures
 * instead of stopping. The save bodies stamp records with the current Unix time in milliseconds.
 */
#include "secrets/commands.hpp"

#include <cstdint>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "db/project_library.hpp"
#include "platform/provider_secrets.hpp"
#include "platform/settings_secrets.hpp"
#include "secrets/settings_file.hpp"

namespace talmosk::secrets {
namespace {

using core::Json;

// Refs to delete, each once, in byte order.
using ClearedRefs = std::set<std::string>;

// A missing path, an entry that is not a regular file, or a stat error all answer false, so that
// project is skipped rather than failing clear-all.
bool has_settings_file(const std::string& project_path) {
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::path(project_path) / kSettingsFile, error);
}

// Takes the secret fields out of one project's settings.json and collects its
// refs. Answers whether the project was rewritten (false: skipped).
core::Result<bool> clear_project_settings(const Json& entry, ClearedRefs& refs) {
  // An entry with no string path, a blank path or no settings.json is skipped (false), not an
  // error; only read, parse and write failures stop the caller.
  const std::optional<std::string> path = core::string_at(entry, "path");
  if (!path || core::is_blank(*path) || !has_settings_file(*path)) return false;
  auto text = read_settings_text(*path);
  if (!text) return core::fail(text.error());
  // The label adds the project path, so a parse error tells which project's file is broken.
  auto settings = parse_settings_text(*text, std::string(kSettingsFile) + " in " + *path);
  if (!settings) return core::fail(settings.error());
  // Refs go into the shared set before the write; if the write fails, the caller returns before
  // any delete, so refs collected here do no harm.
  platform::TakenSecretRefs taken = platform::take_settings_secret_refs(std::move(*settings));
  refs.insert(taken.refs.begin(), taken.refs.end());
  // Runtime secrets are stripped as well, from the document the refs were taken out of.
  auto written = write_settings_document(*path, platform::strip_settings_secrets(std::move(taken.settings)));
  if (!written) return core::fail(written.error());
  return true;
}

Json done() { return Json{{"success", true}}; }

}  // namespace

core::Result<Json> save_provider_secret_command(std::string_view provider_id, std::string_view secret,
                                                std::optional<std::string_view> account_id) {
  // One clock reading, so both of the record's times are the same.
  const std::string now = core::get_unix_time_ms();
  auto record = platform::save_provider_secret(provider_id, secret, account_id, now);
  if (!record) return core::fail(record.error());
  return platform::provider_secret_record_to_json(*record);
}

core::Result<Json> provider_secret_configured(std::string_view secret_ref) {
  // Only whether the load succeeded is used; the loaded secret never reaches the reply, and a
  // failed load becomes configured false with its error text.
  auto secret = platform::load_keychain_secret(secret_ref);
  if (secret) return Json{{"success", true}, {"configured", true}};
  return Json{{"success", true}, {"configured", false}, {"detail", secret.error()}};
}

core::Result<Json> delete_provider_secret_command(std::string_view secret_ref) {
  if (auto removed = platform::delete_provider_secret(secret_ref); !removed) return core::fail(removed.error());
  return done();
}

core::Result<Json> clear_all_provider_secrets_command(db::AppDb& db,
                                                      const std::optional<std::vector<std::string>>& extra_secret_refs) {
  ClearedRefs refs;
  // With no extras this iterates an empty vector; whitespace-only refs are dropped, and the set
  // merges duplicates with project refs.
  for (const std::string& extra : extra_secret_refs.value_or(std::vector<std::string>{})) {
    const std::string_view trimmed = core::trim_white_space(extra);
    if (!trimmed.empty()) refs.emplace(trimmed);
  }
  // A failed library query stops the command before any project is touched.
  auto library = db::query_project_library(db);
  if (!library) return core::fail(library.error());
  std::int64_t projects_cleared = 0;
  // A failure on one project leaves the earlier projects already rewritten, but no credential
  // entry has been deleted yet.
  for (const Json& entry : *library) {
    auto cleared = clear_project_settings(entry, refs);
    if (!cleared) return core::fail(cleared.error());
    if (*cleared) ++projects_cleared;
  }
  std::int64_t deleted = 0;
  std::int64_t failed = 0;
  // A failed delete is counted, not returned, so one stuck entry does not keep the other refs from
  // being deleted.
  for (const std::string& ref : refs) ++(platform::delete_keychain_secret(ref) ? deleted : failed);
  return Json{{"success", true},
              {"projectsCleared", projects_cleared},
              {"keychainDeleted", deleted},
              {"keychainFailed", failed}};
}

core::Result<Json> save_admin_publication_token_command(std::string_view secret) {
  // The token is trimmed before the blank check and the store, so padding is never stored and a
  // whitespace-only token writes nothing.
  const std::string_view token = core::trim_white_space(secret);
  if (token.empty()) return core::fail("Admin publication integration token is required.");
  const std::string now = core::get_unix_time_ms();
  auto record = platform::save_admin_publication_token(token, now);
  if (!record) return core::fail(record.error());
  return Json{{"success", true}, {"reference", platform::provider_secret_record_to_json(*record)}};
}

core::Result<Json> delete_admin_publication_token_command() {
  // Uses the same delete path as provider keys, on the fixed admin publication ref.
  return delete_provider_secret_command(platform::kAdminPublicationSecretRef);
}

}  // namespace talmosk::secrets
