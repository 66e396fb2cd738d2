// The developer telemetry outbox hook that every run recorder calls after it
// stored its run.
//
// While developer telemetry upload is off (the normal case) it does nothing.
// Building and queuing the envelope itself is not part of this build yet.
// Any thread that does not hold a DbLock.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::telemetry {

// Nothing while dev_telemetry_upload_enabled is false; otherwise the error
// "enqueue_dev_telemetry_envelope is not available yet.".
core::Result<void> enqueue_dev_telemetry_envelope(db::AppDb& db, const core::Json& run, const core::Json& result);

}  // namespace talmosk::telemetry
