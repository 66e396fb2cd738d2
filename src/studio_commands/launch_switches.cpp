/*
 * Stores three on/off launch switches in the app settings through one helper, store_switch, which
 * writes "true" or "false" with the current Unix time in milliseconds and echoes the flag under
 * the command's reply key. The three commands differ only in their setting key and reply key.
 */
#include "studio_commands/launch_switches.hpp"

#include "core/clock.hpp"
#include "db/app_settings.hpp"

namespace talmosk::studio_commands {
namespace {

// Stores the switch and answers {"success": true, <reply_key>: enabled}.
core::Result<core::Json> store_switch(db::AppDb& db, std::string_view setting_key, std::string_view reply_key,
                                      bool enabled) {
  // A failed write answers the database's error text unchanged, and no reply object is built.
  const auto stored = db::set_app_setting(db, setting_key, enabled ? "true" : "false", core::get_unix_time_ms());
  if (!stored) return core::fail(stored.error());
  core::Json reply = {{"success", true}};
  // For example, set_native_provider_http_command(db, true) answers {"success": true,
  // "nativeProviderHttp": true}.
  reply[std::string(reply_key)] = enabled;
  return reply;
}

}  // namespace

core::Result<core::Json> set_debug_full_run_traces_command(db::AppDb& db, bool enabled) {
  return store_switch(db, db::kDebugFullRunTracesKey, "debugFullRunTraces", enabled);
}

core::Result<core::Json> set_native_chapter_production_setting(db::AppDb& db, bool enabled) {
  return store_switch(db, kNativeChapterProductionKey, "nativeChapterProduction", enabled);
}

core::Result<core::Json> set_native_provider_http_command(db::AppDb& db, bool enabled) {
  return store_switch(db, kNativeProviderHttpKey, "nativeProviderHttp", enabled);
}

}  // namespace talmosk::studio_commands
