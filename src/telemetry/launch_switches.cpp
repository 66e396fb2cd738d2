/*
 * Reads and stores the studio's launch switches as the app-setting text "true" or "false". Each of
 * the two in-process switches is resolved first by env_override and then by the stored setting,
 * and each has its own default. The other switches and the pending count come from their own
 * modules; they are only gathered into the settings reply.
 */
#include "telemetry/launch_switches.hpp"

#include "telemetry/commands.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "db/app_settings.hpp"
#include "telemetry/dev_telemetry_state.hpp"

namespace talmosk::telemetry {
namespace {

// Stores the switch and answers {"success": true, <reply_key>: enabled}.
core::Result<core::Json> store_switch(db::AppDb& db, std::string_view setting_key, std::string_view reply_key,
                                      bool enabled) {
  // A failed store ends the command with the database error, and no reply is built.
  const auto stored = db::set_app_setting(db, setting_key, enabled ? "true" : "false", core::get_unix_time_ms());
  if (!stored) return core::fail(stored.error());
  core::Json reply = {{"success", true}};
  reply[std::string(reply_key)] = enabled;
  return reply;
}

// The value an override variable forces, if any. The value is not trimmed:
// " 1" forces nothing.
std::optional<bool> env_override(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  // Words are compared without case after to_lower_full, digits exactly. So "TRUE" forces true,
  // while "yes" or " 1" forces nothing and the stored setting decides.
  const std::string lowered = core::to_lower_full(text);
  if (lowered == "false" || text == "0") return false;
  if (lowered == "true" || text == "1") return true;
  return std::nullopt;
}

// The stored text of a setting; none when missing or unreadable.
std::optional<std::string> stored_setting(db::AppDb& db, std::string_view key) {
  auto stored = db::get_app_setting(db, key);
  // A read error is treated like a missing setting, so it falls through to each switch's default.
  if (!stored) return std::nullopt;
  return std::move(*stored);
}

}  // namespace

bool is_native_provider_http_enabled(db::AppDb& db) {
  if (const auto forced = env_override(kNativeProviderHttpEnv)) return *forced;
  // On by default: only the exact text "false" turns it off. "False", a missing row or a read
  // error all leave it on.
  return stored_setting(db, kNativeProviderHttpKey) != std::optional<std::string>("false");
}

bool is_native_chapter_production_enabled(db::AppDb& db) {
  if (const auto forced = env_override(kNativeChapterProductionEnv)) return *forced;
  // Off by default: only the exact text "true" turns it on.
  return stored_setting(db, kNativeChapterProductionKey) == std::optional<std::string>("true");
}

core::Json get_launch_security_settings_command(db::AppDb& db) {
  // A failed count is reported as 0 pending rather than failing the whole read.
  const auto pending = count_pending_dev_telemetry(db);
  return core::Json{
      {"success", true},
      {"debugFullRunTraces", db::is_debug_full_run_traces_enabled(db)},
      {"shareRichDevTraces", share_rich_dev_traces_enabled(db)},
      {"devTelemetryUploadEnabled", dev_telemetry_upload_enabled(db)},
      {"devTelemetryPending", pending ? *pending : 0},
      {"nativeProviderHttp", is_native_provider_http_enabled(db)},
      {"nativeChapterProduction", is_native_chapter_production_enabled(db)},
  };
}

core::Result<core::Json> set_debug_full_run_traces_command(db::AppDb& db, bool enabled) {
  return store_switch(db, db::kDebugFullRunTracesKey, "debugFullRunTraces", enabled);
}

core::Result<core::Json> set_share_rich_dev_traces_command(db::AppDb& db, bool enabled) {
  auto reply = store_switch(db, kShareRichDevTracesKey, "shareRichDevTraces", enabled);
  // Turning the switch on, or a failed store, returns at once. Turning it off also deletes pending
  // rich developer telemetry. If that delete fails, its error is returned even though "false" is
  // already stored.
  if (!reply || enabled) return reply;
  if (auto deleted = delete_pending_rich_dev_telemetry(db); !deleted) return core::fail(deleted.error());
  return reply;
}

core::Result<core::Json> set_native_chapter_production_setting(db::AppDb& db, bool enabled) {
  return store_switch(db, kNativeChapterProductionKey, "nativeChapterProduction", enabled);
}

core::Result<core::Json> set_native_provider_http_command(db::AppDb& db, bool enabled) {
  return store_switch(db, kNativeProviderHttpKey, "nativeProviderHttp", enabled);
}

core::Result<core::Json> set_native_chapter_production_command(db::AppDb& db, bool enabled) {
  return set_native_chapter_production_setting(db, enabled);
}

}  // namespace talmosk::telemetry
