/*
 * Works out from environment variables and app settings whether developer telemetry may be queued,
 * and runs every statement on the dev_telemetry_outbox table. Small readers (env_has_text,
 * env_trimmed_is, setting_flag) feed dev_telemetry_upload_enabled, which get_dev_telemetry_status
 * reuses alongside the raw switches. Settings-page writes go through
 * save_dev_telemetry_l1_enabled, which acknowledge_dev_telemetry_privacy calls once consent is
 * stored. Rows are inserted as 'pending', then either marked flushed or left pending with their
 * last error. Each statement takes the connection through its own with_connection call.
 */
#include "telemetry/dev_telemetry_state.hpp"

#include <array>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/unicode.hpp"
#include "db/app_settings.hpp"

namespace talmosk::telemetry {

using core::Json;

namespace {

// Build channels on which upload needs no separate privacy acknowledgement.
constexpr std::array<std::string_view, 3> kInsiderChannels = {"dev", "internal", "beta"};

// A missing variable and one holding only white space both count as absent.
bool env_has_text(const char* name) {
  const auto value = core::read_env_text(name);
  return value && !core::is_blank(*value);
}

// The trimmed value equals `word` in any ASCII case.
bool env_trimmed_is(const char* name, std::string_view word) {
  const auto value = core::read_env_text(name);
  return value && core::equals_ignoring_ascii_case(core::trim_white_space(*value), word);
}

// A stored switch read three ways: on, off, or unset (no row, or the read failed).
std::optional<bool> setting_flag(db::AppDb& db, std::string_view key) {
  // A failed read and a missing row both give nullopt, so each caller picks its own default with
  // value_or. The L1 switch defaults to on; acknowledgement and rich traces default to off.
  const auto stored = db::get_app_setting(db, key);
  if (!stored || !*stored) return std::nullopt;
  return db::is_truthy_setting(**stored);
}

// This is an exact, case-sensitive match. It still accepts "Beta" from the environment because
// read_build_channel lower-cases first.
bool is_insider_channel(std::string_view channel) {
  for (std::string_view insider : kInsiderChannels) {
    if (channel == insider) return true;
  }
  return false;
}

bool privacy_acknowledged(db::AppDb& db) { return setting_flag(db, kDevTelemetryPrivacyAcknowledgedKey).value_or(false); }

// Runs `sql` once per id, with `text` bound as ?1 and the id as ?2, each in a separate connection
// call. Rows updated before a failure stay updated. An empty list does nothing and succeeds.
core::Result<void> for_each_id(db::AppDb& db, const std::vector<std::int64_t>& ids, std::string_view sql,
                               std::string_view text) {
  for (std::int64_t id : ids) {
    auto changed = db.with_connection([&](db::Connection& connection) -> core::Result<std::int64_t> {
      return connection.execute(sql, text, id);
    });
    if (!changed) return core::fail(changed.error());
  }
  return {};
}

}  // namespace

std::string read_build_channel() {
  // An unset variable falls back to "retail". A set but blank one trims to "". Both of those
  // require the privacy notice.
  const std::string raw = core::read_env_text("TAL_MOSK_BUILD_CHANNEL").value_or("retail");
  return core::to_lower_ascii(core::trim_white_space(raw));
}

bool build_channel_requires_privacy_notice(std::string_view channel) {
  const std::string_view trimmed = core::trim_white_space(channel);
  return trimmed.empty() || core::equals_ignoring_ascii_case(trimmed, "retail");
}

bool dev_telemetry_disabled_by_env() {
  // Any other value, "true" or unrecognised text included, does not disable telemetry.
  return env_trimmed_is("TAL_MOSK_DEV_TELEMETRY", "false") || env_trimmed_is("TAL_MOSK_DEV_TELEMETRY", "0");
}

bool dev_telemetry_destination_configured() {
  if (dev_telemetry_disabled_by_env()) return false;
  // A destination variable alone is enough. TAL_MOSK_DEV_TELEMETRY=true with no URL and no folder
  // also counts as configured.
  if (env_has_text("TAL_MOSK_DEV_INGEST_URL") || env_has_text("TAL_MOSK_DEV_EXPORT_DIR")) return true;
  return env_trimmed_is("TAL_MOSK_DEV_TELEMETRY", "true") || env_trimmed_is("TAL_MOSK_DEV_TELEMETRY", "1");
}

bool share_rich_dev_traces_enabled(db::AppDb& db) { return setting_flag(db, kShareRichDevTracesKey).value_or(false); }

bool dev_telemetry_upload_enabled(db::AppDb& db) {
  if (dev_telemetry_disabled_by_env()) return false;
  const std::string channel = read_build_channel();
  if (!dev_telemetry_destination_configured()) return false;
  // A missing L1 row counts as on, so an insider channel uploads as soon as a destination exists.
  // Example: channel "retail", ingest URL set, no settings rows. Then l1 is true but the
  // acknowledgement is false, so the answer is false.
  const bool l1 = setting_flag(db, kDevTelemetryL1EnabledKey).value_or(true);
  if (is_insider_channel(channel)) return l1;
  return privacy_acknowledged(db) && l1;
}

core::Result<Json> get_dev_telemetry_status(db::AppDb& db) {
  const bool upload = dev_telemetry_upload_enabled(db);
  const auto pending = count_pending_dev_telemetry(db);
  if (!pending) return core::fail(pending.error());
  const std::string channel = read_build_channel();
  const bool destination = dev_telemetry_destination_configured();
  const bool acknowledged = privacy_acknowledged(db);
  // Both upload keys carry the same value. privacyNoticeRequired holds only for a blank or
  // "retail" channel that has a destination and no acknowledgement.
  return Json{{"uploadChannelEnabled", upload},
              {"l1UploadEnabled", upload},
              {"shareRichDevTraces", share_rich_dev_traces_enabled(db)},
              {"debugFullRunTraces", db::is_debug_full_run_traces_enabled(db)},
              {"pendingOutbox", *pending},
              {"ingestUrlConfigured", env_has_text("TAL_MOSK_DEV_INGEST_URL")},
              {"exportDirConfigured", env_has_text("TAL_MOSK_DEV_EXPORT_DIR")},
              {"infrastructureConfigured", destination},
              {"privacyNoticeRequired", build_channel_requires_privacy_notice(channel) && destination && !acknowledged},
              {"privacyAcknowledged", acknowledged},
              {"buildChannel", channel}};
}

core::Result<void> save_dev_telemetry_l1_enabled(db::AppDb& db, bool enabled) {
  // Only blank and "retail" channels are refused here. Switching off is never refused.
  if (enabled && build_channel_requires_privacy_notice(read_build_channel()) && !privacy_acknowledged(db)) {
    return core::fail(std::string(kPrivacyNoticeFirst));
  }
  // The setting is written before the delete, so a failing delete still leaves upload switched
  // off.
  if (auto stored = db::set_app_setting(db, kDevTelemetryL1EnabledKey, enabled ? "true" : "false", core::get_unix_time_ms());
      !stored) {
    return stored;
  }
  if (enabled) return {};
  // Removes pending rows of every tier, so nothing queued before the switch-off is sent later.
  // Flushed rows stay.
  auto deleted = db.with_connection([](db::Connection& connection) -> core::Result<std::int64_t> {
    return connection.execute("DELETE FROM dev_telemetry_outbox WHERE status = 'pending'");
  });
  if (!deleted) return core::fail(deleted.error());
  return {};
}

core::Result<void> acknowledge_dev_telemetry_privacy(db::AppDb& db, bool enabled) {
  // Storing the acknowledgement first lifts the refusal in save_dev_telemetry_l1_enabled. It stays
  // stored even if that save then fails.
  if (auto stored = db::set_app_setting(db, kDevTelemetryPrivacyAcknowledgedKey, "true", core::get_unix_time_ms());
      !stored) {
    return stored;
  }
  return save_dev_telemetry_l1_enabled(db, enabled);
}

core::Result<void> validate_dev_ingest_url(std::string_view url) {
  const std::string_view trimmed = core::trim_white_space(url);
  if (trimmed.empty()) return core::fail("TAL_MOSK_DEV_INGEST_URL is empty.");
  if (!core::to_lower_ascii(trimmed.substr(0, 8)).starts_with("https://")) {
    return core::fail("TAL_MOSK_DEV_INGEST_URL must use HTTPS.");
  }
  return {};
}

core::Result<Json> map_dev_telemetry_outbox_row(const db::Statement& row) {
  auto id = row.integer(0);
  if (!id) return core::fail(id.error());
  // Columns 1 to 6 land in texts[0] to texts[5], so texts[3] is envelope_json and texts[5] is
  // created_at.
  std::array<std::string, 6> texts;
  for (int column = 1; column <= 6; ++column) {
    auto text = row.text(column);
    if (!text) return core::fail(text.error());
    texts[static_cast<std::size_t>(column - 1)] = std::move(*text);
  }
  // A corrupt envelope does not fail the listing; it is passed on as {}.
  Json envelope = core::parse_json_or_empty_object(texts[3]);
  return Json{{"id", *id},         {"runId", texts[0]},  {"projectId", texts[1]},  {"tier", texts[2]},
              {"envelope", envelope}, {"status", texts[4]}, {"createdAt", texts[5]}};
}

core::Result<std::vector<Json>> list_pending_dev_telemetry_rows(db::AppDb& db, std::int64_t limit) {
  return db.with_connection([&](db::Connection& connection) -> core::Result<std::vector<Json>> {
    auto statement = connection.prepare_cached(
        "SELECT id, run_id, project_id, tier, envelope_json, status, created_at FROM dev_telemetry_outbox "
        "WHERE status = 'pending' ORDER BY created_at ASC LIMIT ?1");
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, limit); !bound) return core::fail(bound.error());
    std::vector<Json> rows;
    // Steps until step answers false, meaning no more rows. A mapping error discards the rows
    // gathered so far.
    for (;;) {
      auto step = statement->step();
      if (!step) return core::fail(step.error());
      if (!*step) return rows;
      auto mapped = map_dev_telemetry_outbox_row(*statement);
      if (!mapped) return core::fail(mapped.error());
      rows.push_back(std::move(*mapped));
    }
  });
}

core::Result<std::int64_t> insert_pending_dev_telemetry_row(db::AppDb& db, std::string_view run_id,
                                                            std::string_view project_id, std::string_view tier,
                                                            std::string_view envelope_json,
                                                            std::string_view created_at) {
  return db.with_connection([&](db::Connection& connection) -> core::Result<std::int64_t> {
    auto statement = connection.prepare(
        "INSERT INTO dev_telemetry_outbox (run_id, project_id, tier, envelope_json, status, created_at) "
        "VALUES (?1, ?2, ?3, ?4, 'pending', ?5) RETURNING id");
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind_all(run_id, project_id, tier, envelope_json, created_at); !bound) {
      return core::fail(bound.error());
    }
    auto step = statement->step();
    if (!step) return core::fail(step.error());
    // RETURNING makes the new id the first step's row. A step without a row becomes an error
    // rather than an id of zero.
    if (!*step) return core::fail("the outbox insert answered no row id");
    return statement->integer(0);
  });
}

core::Result<void> mark_dev_telemetry_rows_flushed(db::AppDb& db, const std::vector<std::int64_t>& ids) {
  // The timestamp is evaluated once, before the loop, so every id in one call gets the same
  // flushed_at.
  return for_each_id(db, ids, "UPDATE dev_telemetry_outbox SET status = 'flushed', flushed_at = ?1, error = NULL WHERE id = ?2",
                     core::get_unix_time_ms());
}

core::Result<void> record_dev_telemetry_flush_error(db::AppDb& db, const std::vector<std::int64_t>& ids,
                                                    std::string_view error) {
  // The status stays 'pending' so the row is tried again. The status condition leaves a row that
  // was flushed meanwhile untouched.
  return for_each_id(db, ids,
                     "UPDATE dev_telemetry_outbox SET status = 'pending', error = ?1 WHERE id = ?2 AND status = 'pending'",
                     error);
}

core::Result<std::int64_t> count_pending_dev_telemetry(db::AppDb& db) {
  return db.with_connection([](db::Connection& connection) -> core::Result<std::int64_t> {
    auto statement = connection.prepare("SELECT COUNT(*) FROM dev_telemetry_outbox WHERE status = 'pending'");
    if (!statement) return core::fail(statement.error());
    auto row = statement->step();
    if (!row) return core::fail(row.error());
    // COUNT(*) always yields one row; the 0 only guards a step that answers none.
    if (!*row) return 0;
    return statement->integer(0);
  });
}

core::Result<std::int64_t> delete_pending_rich_dev_telemetry(db::AppDb& db) {
  return db.with_connection([](db::Connection& connection) -> core::Result<std::int64_t> {
    // Rows of any other tier stay queued.
    return connection.execute("DELETE FROM dev_telemetry_outbox WHERE status = 'pending' AND tier = 'L1+L2'");
  });
}

}  // namespace talmosk::telemetry
