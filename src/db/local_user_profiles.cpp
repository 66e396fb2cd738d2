/*
 * Keeps the local user profile in the local_user_profiles table. Loading takes the row with the
 * latest updated_at and maps it to a JSON object with camel-case keys. Storing upserts a profile
 * by id and then reloads. Reset deletes every row. Each call runs inside db.with_connection, so
 * the profile that storing returns is whatever the reload finds newest, not necessarily the row
 * just written.
 */
#include "db/local_user_profiles.hpp"

#include <string>

#include "core/clock.hpp"
#include "core/unicode.hpp"

namespace talmosk::db {
namespace {

// A string value whose trimmed form is not empty.
std::optional<std::string> non_blank_string(const core::Json& profile, std::string_view key) {
  auto value = core::string_at(profile, key);
  // An absent or all-white-space value gives none; a kept value is returned untrimmed, so callers
  // trim it themselves.
  if (!value || core::is_blank(*value)) return std::nullopt;
  return value;
}

// Columns must follow the SELECT in load_local_user_profile: id, display_name, locale, avatar_path
// (nullable), created_at, updated_at. A failed read of any column fails the whole row.
Result<core::Json> map_profile_row(const Statement& row) {
  core::Json profile = core::Json::object();
  static constexpr std::string_view kTextKeys[] = {"id", "displayName", "locale"};
  for (int column = 0; column < 3; ++column) {
    auto value = row.text(column);
    if (!value) return core::fail(value.error());
    profile[std::string(kTextKeys[column])] = std::move(*value);
  }
  auto avatar = row.nullable_text(3);
  if (!avatar) return core::fail(avatar.error());
  // A null avatar_path becomes a JSON null, so the key is always present.
  profile["avatarPath"] = *avatar ? core::Json(**avatar) : core::Json(nullptr);
  auto created_at = row.text(4);
  if (!created_at) return core::fail(created_at.error());
  auto updated_at = row.text(5);
  if (!updated_at) return core::fail(updated_at.error());
  profile["createdAt"] = std::move(*created_at);
  profile["updatedAt"] = std::move(*updated_at);
  return profile;
}

}  // namespace

Result<std::optional<core::Json>> load_local_user_profile(AppDb& db) {
  return db.with_connection([](Connection& connection) -> Result<std::optional<core::Json>> {
    auto statement = connection.prepare(
        "SELECT id, display_name, locale, avatar_path, created_at, updated_at FROM local_user_profiles "
        "ORDER BY updated_at DESC LIMIT 1");
    if (!statement) return core::fail(statement.error());
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    // An empty table gives none rather than an error.
    if (!*stepped) return std::optional<core::Json>();
    auto profile = map_profile_row(*statement);
    if (!profile) return core::fail(profile.error());
    return std::optional<core::Json>(std::move(*profile));
  });
}

Result<core::Json> store_local_user_profile(AppDb& db, const core::Json& profile) {
  // Every profile without a usable id upserts onto the same default row.
  const std::string id = non_blank_string(profile, "id").value_or(std::string(kDefaultProfileId));
  auto display_name = non_blank_string(profile, "displayName");
  if (!display_name) return core::fail("Display name is required.");
  const std::string trimmed_name(core::trim_white_space(*display_name));
  auto locale = non_blank_string(profile, "locale");
  const std::string stored_locale = locale ? std::string(core::trim_white_space(*locale)) : "en";
  const std::optional<std::string> avatar_path = core::string_at(profile, "avatarPath");
  const std::string now = core::get_unix_time_ms();
  // createdAt only takes effect on insert, because the conflict update leaves created_at as it
  // was.
  const std::string created_at = core::string_at(profile, "createdAt").value_or(now);
  const std::string updated_at = core::string_at(profile, "updatedAt").value_or(now);

  auto stored = db.with_connection([&](Connection& connection) -> Result<void> {
    auto changed = connection.execute(
        "INSERT INTO local_user_profiles (id, display_name, locale, avatar_path, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name, "
        "locale = excluded.locale, avatar_path = excluded.avatar_path, updated_at = excluded.updated_at",
        id, trimmed_name, stored_locale, avatar_path, created_at, updated_at);
    if (!changed) return core::fail(changed.error());
    return {};
  });
  if (!stored) return core::fail(stored.error());

  // The lock was released above; the reload takes it again.
  auto current = load_local_user_profile(db);
  if (!current) return core::fail(current.error());
  // The write succeeded but the reload found no row.
  if (!*current) return core::fail("Profile save failed.");
  return std::move(**current);
}

// Removes every profile, after which loading gives none.
Result<void> reset_local_user_profiles(AppDb& db) {
  return db.with_connection([](Connection& connection) -> Result<void> {
    auto deleted = connection.execute("DELETE FROM local_user_profiles");
    if (!deleted) return core::fail(deleted.error());
    return {};
  });
}

}  // namespace talmosk::db
