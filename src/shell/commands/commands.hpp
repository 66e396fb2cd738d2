// The two status commands whose bodies belong to the shell itself.
//
// Both are pure reads that never fail and never touch the payload or the
// database; safe from any thread.
#pragma once

#include "core/json.hpp"

namespace talmosk::shell {

// The fixed list of the twelve schema milestones the page knows, as a JSON
// array of strings. It is not the list of migrations app.db runs, nor what a
// given database has recorded.
core::Json list_sqlite_migrations();

// `BackendWorkerStatus` of both worker slots: busy, method, startedAtMs,
// readonlyBusy, readonlyMethod, readonlyStartedAtMs (null when absent).
// Reads only the slots' status; never waits for a call and never starts a
// worker.
core::Json get_backend_worker_status();

}  // namespace talmosk::shell
