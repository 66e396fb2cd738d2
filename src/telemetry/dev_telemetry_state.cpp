#include "telemetry/dev_telemetry_state.hpp"

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/unicode.hpp"
#include "db/app_settings.hpp"

namespace talmosk::telemetry {
namespace {

// Build channels on which upload needs no separate privacy acknowledgement.
constexpr std::array<std::string_view, 3> kInsiderChannels = {"dev", "internal", "beta"};

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool env_has_text(const char* name) {
  const auto value = env_text(name);
  return value && !core::is_blank(*value);
}

bool env_forces_off(const char* name) {
  const auto value = env_text(name);
  if (!value) return false;
  const std::string lowered = core::to_lower_full(core::trim_white_space(*value));
  return lowered == "false" || lowered == "0";
}

// The stored switch read with the usual rule; `missing` when there is no row
// or the read fails.
bool setting_switch(db::AppDb& db, std::string_view key, bool missing) {
  const auto stored = db::get_app_setting(db, key);
  if (!stored || !*stored) return missing;
  return db::is_truthy_setting(**stored);
}

bool is_insider_channel() {
  const std::string channel = core::to_lower_full(env_text("TAL_MOSK_BUILD_CHANNEL").value_or("retail"));
  for (std::string_view insider : kInsiderChannels) {
    if (channel == insider) return true;
  }
  return false;
}

core::Result<std::int64_t> count_rows(db::AppDb& db, std::string_view sql) {
  return db.with_connection([&](db::Connection& connection) -> core::Result<std::int64_t> {
    auto statement = connection.prepare(sql);
    if (!statement) return core::fail(statement.error());
    auto row = statement->step();
    if (!row) return core::fail(row.error());
    if (!*row) return 0;
    return statement->integer(0);
  });
}

}  // namespace

bool share_rich_dev_traces_enabled(db::AppDb& db) { return setting_switch(db, kShareRichDevTracesKey, false); }

bool dev_telemetry_upload_enabled(db::AppDb& db) {
  if (env_forces_off("TAL_MOSK_DEV_TELEMETRY")) return false;
  if (!env_has_text("TAL_MOSK_DEV_INGEST_URL") && !env_has_text("TAL_MOSK_DEV_EXPORT_DIR")) return false;
  if (!is_insider_channel() && !setting_switch(db, kDevTelemetryPrivacyAcknowledgedKey, false)) return false;
  return setting_switch(db, kDevTelemetryL1EnabledKey, true);
}

core::Result<std::int64_t> count_pending_dev_telemetry(db::AppDb& db) {
  return count_rows(db, "SELECT COUNT(*) FROM dev_telemetry_outbox WHERE status = 'pending'");
}

core::Result<std::int64_t> delete_pending_rich_dev_telemetry(db::AppDb& db) {
  return db.with_connection([](db::Connection& connection) -> core::Result<std::int64_t> {
    return connection.execute("DELETE FROM dev_telemetry_outbox WHERE status = 'pending' AND tier = 'L1+L2'");
  });
}

}  // namespace talmosk::telemetry
