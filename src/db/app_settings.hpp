// The per-user key/value settings of app.db (table app_settings) and the one
// flag the database layer itself interprets, debug_full_run_traces.
//
// Every function takes the AppDb lock for its own statements only; none may
// be called while the caller holds a DbLock (the lock is not re-entrant).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::db {

inline constexpr std::string_view kDebugFullRunTracesKey = "debug_full_run_traces";

// The stored value, or none when the key has no row.
Result<std::optional<std::string>> get_app_setting(AppDb& db, std::string_view key);

// Inserts the key or replaces its value and time; the value is stored as given.
Result<void> set_app_setting(AppDb& db, std::string_view key, std::string_view value, std::string_view updated_at);

// Stores `value` under `key` only while no row holds a non-blank value there
// (one statement), so two first writers cannot both win: read the setting
// back afterwards to learn which value was kept.
Result<void> set_app_setting_if_blank(AppDb& db, std::string_view key, std::string_view value,
                                      std::string_view updated_at);

// The boolean convention of stored switches: after trimming Unicode white
// space, "true" in any ASCII case, or exactly "1", is on; all else is off.
bool is_truthy_setting(std::string_view value);

// debug_full_run_traces read with is_truthy_setting; false on any failure.
bool is_debug_full_run_traces_enabled(AppDb& db);

}  // namespace talmosk::db
