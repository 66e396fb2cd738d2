// What the launch switches need to know of the developer telemetry outbox
// (app.db's `dev_telemetry_outbox`): whether upload is in effect, how many
// envelopes wait, and dropping the waiting envelopes that carry rich traces.
//
// The environment is read anew on every call. Database functions take the
// AppDb lock for their one statement; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::telemetry {

inline constexpr std::string_view kShareRichDevTracesKey = "share_rich_dev_traces";
inline constexpr std::string_view kDevTelemetryL1EnabledKey = "dev_telemetry_l1_enabled";
inline constexpr std::string_view kDevTelemetryPrivacyAcknowledgedKey = "dev_telemetry_privacy_acknowledged";

// share_rich_dev_traces read as a switch (db::is_truthy_setting); off when
// missing or unreadable.
bool share_rich_dev_traces_enabled(db::AppDb& db);

// Whether envelopes are uploaded: off when TAL_MOSK_DEV_TELEMETRY (trimmed)
// is "false" in any case or "0", or when no destination is configured
// (neither TAL_MOSK_DEV_INGEST_URL nor TAL_MOSK_DEV_EXPORT_DIR holds text).
// On the "dev", "internal" and "beta" build channels (TAL_MOSK_BUILD_CHANNEL,
// default "retail", any case) dev_telemetry_l1_enabled decides, missing
// meaning on; on any other channel the privacy notice must have been
// acknowledged first. Never fails.
bool dev_telemetry_upload_enabled(db::AppDb& db);

// Envelopes with status "pending".
core::Result<std::int64_t> count_pending_dev_telemetry(db::AppDb& db);

// Deletes the pending envelopes of tier "L1+L2"; answers how many.
core::Result<std::int64_t> delete_pending_rich_dev_telemetry(db::AppDb& db);

}  // namespace talmosk::telemetry
