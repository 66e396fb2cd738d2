/*
 * Thin commands over the local user profile store, each wrapping the store's answer in a success
 * object or passing its error on.
 */
#include "projects/commands.hpp"

#include "db/local_user_profiles.hpp"

namespace talmosk::projects {

core::Result<core::Json> get_local_user_profile_command(db::AppDb& db) {
  auto profile = db::load_local_user_profile(db);
  if (!profile) return core::fail(profile.error());
  // Having no stored profile is still a success, with profile set to null.
  return core::Json{{"success", true}, {"profile", profile->value_or(core::Json())}};
}

core::Result<core::Json> save_local_user_profile_command(db::AppDb& db, const core::Json& profile) {
  auto stored = db::store_local_user_profile(db, profile);
  if (!stored) return core::fail(stored.error());
  return core::Json{{"success", true}, {"profile", std::move(*stored)}};
}

core::Result<core::Json> reset_local_user_profile_command(db::AppDb& db) {
  if (auto reset = db::reset_local_user_profiles(db); !reset) return core::fail(reset.error());
  return core::Json{{"success", true}};
}

}  // namespace talmosk::projects
