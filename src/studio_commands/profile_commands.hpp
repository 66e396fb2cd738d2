// Studio workspace commands on the local user's profile: read, save, reset.
//
// Bodies only: the shell reads the arguments and answers the page. They
// borrow the AppDb handle for the call and take its lock for their own
// statements only, so they may run on any thread. Database failures are
// answered as their text.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::studio_commands {

// {"success": true, "profile": <the current profile, or null when none>}.
core::Result<core::Json> get_local_user_profile_command(db::AppDb& db);

// Stores `profile` (any JSON value; the store fills the defaults and refuses
// a blank display name) and answers {"success": true, "profile": <the
// profile current afterwards>}.
core::Result<core::Json> save_local_user_profile_command(db::AppDb& db, const core::Json& profile);

// Deletes every stored profile; {"success": true}.
core::Result<core::Json> reset_local_user_profile_command(db::AppDb& db);

}  // namespace talmosk::studio_commands
