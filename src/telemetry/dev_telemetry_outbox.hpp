// The developer telemetry envelope of a stored run and its queuing: a
// privacy-reduced summary (ids and versions of what ran, counts, tokens,
// timing, harness issue codes, a salted hash in place of the project id),
// with a rich "L2" block when rich traces and debug full run traces are both
// on, stored as a pending outbox row while upload is enabled.
//
// Every run recorder calls enqueue_dev_telemetry_envelope right after it
// stored its run. Any thread that does not hold a DbLock.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::telemetry {

inline constexpr std::string_view kDevTelemetryInstallSaltKey = "dev_telemetry_install_salt";
inline constexpr std::string_view kDevTelemetrySchema = "tal-mosk.dev-telemetry.v1";

// The `code` of each element of `harness`'s "issues" (or "warnings") array
// that is a non-blank string, trimmed, added to `codes`.
void add_harness_issue_codes(const core::Json* harness, std::set<std::string>& codes);
void add_harness_warning_codes(const core::Json* harness, std::set<std::string>& codes);

// The per-installation salt: the stored value, or a new random UUID stored
// when none (or a blank one) is there. The new value is written only while
// the setting is still blank and then read back, so two first callers agree.
core::Result<std::string> dev_telemetry_install_salt(db::AppDb& db);

// The envelope of `run` (the stored run trace) and `report` (what the
// recorder was given). Only the salt can fail.
core::Result<core::Json> build_dev_telemetry_envelope(db::AppDb& db, const core::Json& run, const core::Json& report,
                                                      bool include_l2);

// Nothing while dev_telemetry_upload_enabled is false; otherwise the new
// outbox row's id. Errors: the salt's, "runId required for dev telemetry
// enqueue", the insert's.
core::Result<std::optional<std::int64_t>> enqueue_dev_telemetry_envelope(db::AppDb& db, const core::Json& run,
                                                                         const core::Json& report);

}  // namespace talmosk::telemetry
