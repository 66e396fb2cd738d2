// The local user's profile in app.db (table local_user_profiles).
//
// The table may hold several rows, one per id ever stored; the current
// profile is the row with the greatest updated_at (compared as text). A
// profile leaves and enters as a JSON object with camelCase keys:
// id, displayName, locale, avatarPath (string or null), createdAt, updatedAt.
//
// Each function takes the AppDb lock for its own statements only; none may be
// called while the caller holds a DbLock.
#pragma once

#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::db {

inline constexpr std::string_view kDefaultProfileId = "local-default";

// The current profile, or none when the table is empty.
Result<std::optional<core::Json>> load_local_user_profile(AppDb& db);

// Upserts `profile` and answers the profile that is current afterwards (which
// is another row when the stored updatedAt is older than that row's).
// "Display name is required." when displayName is missing or blank; then
// nothing is written. created_at of an existing row never changes.
Result<core::Json> store_local_user_profile(AppDb& db, const core::Json& profile);

// Deletes every profile; no default is written back.
Result<void> reset_local_user_profiles(AppDb& db);

}  // namespace talmosk::db
