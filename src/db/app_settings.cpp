/*
 * Reads and writes rows of the app_settings key/value table, each call under its own AppDb lock.
 * The two writers are both single upsert statements; they differ only in whether an existing
 * non-blank value may be overwritten. The boolean readers sit on top of get_app_setting and treat
 * a failure like an unset switch.
 */
#include "db/app_settings.hpp"

#include "core/unicode.hpp"

namespace talmosk::db {

Result<std::optional<std::string>> get_app_setting(AppDb& db, std::string_view key) {
  return db.with_connection([&](Connection& connection) -> Result<std::optional<std::string>> {
    auto statement = connection.prepare("SELECT value FROM app_settings WHERE key = ?1");
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, key); !bound) return core::fail(bound.error());
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    // A missing key is an empty optional, not an error; the key is the conflict target, so at most
    // the one row is read.
    if (!*stepped) return std::optional<std::string>();
    auto value = statement->text(0);
    if (!value) return core::fail(value.error());
    return std::optional<std::string>(std::move(*value));
  });
}

Result<void> set_app_setting(AppDb& db, std::string_view key, std::string_view value, std::string_view updated_at) {
  return db.with_connection([&](Connection& connection) -> Result<void> {
    auto changed = connection.execute(
        "INSERT INTO app_settings (key, value, updated_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
        key, value, updated_at);
    if (!changed) return core::fail(changed.error());
    return {};
  });
}

Result<void> set_app_setting_if_blank(AppDb& db, std::string_view key, std::string_view value,
                                      std::string_view updated_at) {
  return db.with_connection([&](Connection& connection) -> Result<void> {
    auto changed = connection.execute(
        "INSERT INTO app_settings (key, value, updated_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at "
        "WHERE trim(app_settings.value, ' ' || char(9) || char(10) || char(11) || char(12) || char(13)) = ''",
        key, value, updated_at);
    if (!changed) return core::fail(changed.error());
    return {};
  });
}

bool is_truthy_setting(std::string_view value) {
  const std::string_view trimmed = core::trim_white_space(value);
  // "1" must match exactly after trimming, while "true" may be any case, so " TRUE " is on and
  // "yes" or "2" are off.
  if (trimmed == "1") return true;
  return core::equals_ignoring_ascii_case(trimmed, "true");
}

bool is_debug_full_run_traces_enabled(AppDb& db) {
  auto value = get_app_setting(db, kDebugFullRunTracesKey);
  // A read failure, a missing row and a non-truthy value all give false.
  return value && *value && is_truthy_setting(**value);
}

}  // namespace talmosk::db
