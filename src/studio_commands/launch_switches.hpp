// Studio workspace commands that store the launch switches kept in app.db's
// app settings: full debug run traces, in-process chapter production and
// the in-process provider path.
//
// Each stores its setting as "true" or "false" with the current time and
// echoes the flag it was given. Bodies only: the shell reads the arguments
// and answers the page. They take the AppDb lock for their one statement;
// any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::studio_commands {

inline constexpr std::string_view kNativeChapterProductionKey = "native_chapter_production";
inline constexpr std::string_view kNativeProviderHttpKey = "native_provider_http";

// {"success": true, "debugFullRunTraces": enabled}.
core::Result<core::Json> set_debug_full_run_traces_command(db::AppDb& db, bool enabled);

// {"success": true, "nativeChapterProduction": enabled}.
core::Result<core::Json> set_native_chapter_production_setting(db::AppDb& db, bool enabled);

// {"success": true, "nativeProviderHttp": enabled}.
core::Result<core::Json> set_native_provider_http_command(db::AppDb& db, bool enabled);

}  // namespace talmosk::studio_commands
