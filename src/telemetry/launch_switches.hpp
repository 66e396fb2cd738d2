// Studio workspace commands over the launch switches kept in app.db's app
// settings (full debug run traces, rich developer traces, the in-process
// provider path, in-process chapter production): one read of all of them
// with the developer telemetry upload state, and one setter per switch.
//
// Setters store "true" or "false" with the current time and echo the flag
// they were given. The two in-process switches can be forced for the whole
// process by an environment variable, read anew on every evaluation; only
// the read reports the effective value. Bodies only: the shell reads the
// arguments and answers the page. They take the AppDb lock for one statement
// at a time; any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::telemetry {

inline constexpr std::string_view kNativeChapterProductionKey = "native_chapter_production";
inline constexpr std::string_view kNativeProviderHttpKey = "native_provider_http";
inline constexpr std::string_view kNativeChapterProductionEnv = "TAL_MOSK_NATIVE_CHAPTER_PRODUCTION";
inline constexpr std::string_view kNativeProviderHttpEnv = "TAL_MOSK_NATIVE_PROVIDER_HTTP";

// What every command that needs the in-process provider path answers while
// the switch is off.
inline constexpr std::string_view kNativeProviderHttpDisabledText =
    "Native provider HTTP is disabled (TAL_MOSK_NATIVE_PROVIDER_HTTP=0). Production requires the native host.";

// The in-process provider path: the environment variable when it is "true"
// or "false" in any case, or "1" or "0" (not trimmed); else the stored
// setting, off only when exactly "false"; on when missing or unreadable.
bool is_native_provider_http_enabled(db::AppDb& db);

// In-process chapter production: the environment variable as above; else the
// stored setting, on only when exactly "true"; off when missing or unreadable.
bool is_native_chapter_production_enabled(db::AppDb& db);

// {"success": true, "nativeChapterProduction": enabled}.
core::Result<core::Json> set_native_chapter_production_setting(db::AppDb& db, bool enabled);

}  // namespace talmosk::telemetry
