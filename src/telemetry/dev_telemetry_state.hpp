// Whether developer telemetry may be queued and sent, and the outbox table
// (app.db's `dev_telemetry_outbox`) itself: the user's consent and switches
// (app settings), the environment's switches and destinations
// (TAL_MOSK_DEV_TELEMETRY, TAL_MOSK_DEV_INGEST_URL, TAL_MOSK_DEV_EXPORT_DIR)
// and build channel (TAL_MOSK_BUILD_CHANNEL), the status the settings page
// shows, the check of the ingest URL, and every statement on the rows.
//
// The environment is read anew on every call; a value that is not valid
// UTF-8 counts as unset. Database functions take the AppDb lock for each
// statement; any thread that does not hold it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::telemetry {

inline constexpr std::string_view kShareRichDevTracesKey = "share_rich_dev_traces";
inline constexpr std::string_view kDevTelemetryL1EnabledKey = "dev_telemetry_l1_enabled";
inline constexpr std::string_view kDevTelemetryPrivacyAcknowledgedKey = "dev_telemetry_privacy_acknowledged";

inline constexpr std::string_view kPrivacyNoticeFirst =
    "Accept the product diagnostics privacy notice before enabling baseline telemetry upload.";

// TAL_MOSK_BUILD_CHANNEL ("retail" when unset), trimmed and ASCII
// lower-cased; set but blank gives "".
std::string read_build_channel();

// The trimmed channel is empty or "retail" in any case.
bool build_channel_requires_privacy_notice(std::string_view channel);

// TAL_MOSK_DEV_TELEMETRY trimmed is "false" (any case) or "0".
bool dev_telemetry_disabled_by_env();

// Not disabled by the environment, and TAL_MOSK_DEV_INGEST_URL or
// TAL_MOSK_DEV_EXPORT_DIR is not blank, or TAL_MOSK_DEV_TELEMETRY trimmed is
// "true" (any case) or "1".
bool dev_telemetry_destination_configured();

// share_rich_dev_traces as a switch; off when missing or unreadable.
bool share_rich_dev_traces_enabled(db::AppDb& db);

// Whether envelopes are queued and the loop sends: never when disabled by
// the environment or without a destination; on the "dev", "internal" and
// "beta" channels dev_telemetry_l1_enabled decides (missing: on); on every
// other channel the privacy notice must have been acknowledged first. Never
// fails.
bool dev_telemetry_upload_enabled(db::AppDb& db);

// The settings page's object: uploadChannelEnabled, l1UploadEnabled,
// shareRichDevTraces, debugFullRunTraces, pendingOutbox, ingestUrlConfigured,
// exportDirConfigured, infrastructureConfigured, privacyNoticeRequired,
// privacyAcknowledged, buildChannel. Only the pending count can fail.
core::Result<core::Json> get_dev_telemetry_status(db::AppDb& db);

// Stores dev_telemetry_l1_enabled; switching on is refused with
// kPrivacyNoticeFirst while the channel needs the notice and it was not
// acknowledged. Switching off also deletes every pending row.
core::Result<void> save_dev_telemetry_l1_enabled(db::AppDb& db, bool enabled);

// Stores the acknowledgement, then save_dev_telemetry_l1_enabled(enabled).
core::Result<void> acknowledge_dev_telemetry_privacy(db::AppDb& db, bool enabled);

// The trimmed URL must not be empty ("TAL_MOSK_DEV_INGEST_URL is empty.")
// and must begin with "https://" in any case ("TAL_MOSK_DEV_INGEST_URL must
// use HTTPS.").
core::Result<void> validate_dev_ingest_url(std::string_view url);

// Outbox rows.

// The pending rows, oldest created_at first, at most `limit`, as
// {"id", "runId", "projectId", "tier", "envelope", "status", "createdAt"}.
core::Result<std::vector<core::Json>> list_pending_dev_telemetry_rows(db::AppDb& db, std::int64_t limit);

// One row of the pending-row query (columns id, run_id, project_id, tier,
// envelope_json, status, created_at) as its JSON object; an envelope that is
// not JSON becomes {}. A NULL or mistyped column is the database's error.
core::Result<core::Json> map_dev_telemetry_outbox_row(const db::Statement& row);

// Inserts one pending row; answers its id.
core::Result<std::int64_t> insert_pending_dev_telemetry_row(db::AppDb& db, std::string_view run_id,
                                                            std::string_view project_id, std::string_view tier,
                                                            std::string_view envelope_json,
                                                            std::string_view created_at);

// Each id in turn becomes flushed now (one shared time), its error cleared;
// the first failing statement stops the loop and is the error.
core::Result<void> mark_dev_telemetry_rows_flushed(db::AppDb& db, const std::vector<std::int64_t>& ids);

// Each id that is still pending keeps `error` as its last failure; same
// stop-at-first-failure rule.
core::Result<void> record_dev_telemetry_flush_error(db::AppDb& db, const std::vector<std::int64_t>& ids,
                                                    std::string_view error);

// Envelopes with status "pending".
core::Result<std::int64_t> count_pending_dev_telemetry(db::AppDb& db);

// Deletes the pending envelopes of tier "L1+L2"; answers how many.
core::Result<std::int64_t> delete_pending_rich_dev_telemetry(db::AppDb& db);

}  // namespace talmosk::telemetry
