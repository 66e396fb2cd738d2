// The queue job store: one row of app.db's queue_jobs table per batch-queue
// job (one task on one chapter with a given provider, model, prompt and
// policy version and profile).
//
// Jobs come in as job documents (JSON objects) and leave as job row
// documents with camelCase keys: `jobId`, `projectId`, `chapterId`, `task`,
// `providerId`, `modelId`, `status`, `attempt` (an integer), `inputHash`,
// `promptVersion`, `harnessVersion`, `policyVersion`, `createdAt`,
// `updatedAt` always; `providerProfileId`, `harnessProfileId`,
// `modelBehaviorProfileId`, `effectiveProfileHash`, `localePairId`,
// `localePairSource` and `localePairTarget` only when the column holds text.
//
// Status is the callers' free text; the store itself only knows "queued"
// (waiting) and "running"; every other status counts as finished.
//
// Every function holds the AppDb lock from start to end (none may be called
// while the caller holds a DbLock) and answers a poisoned lock with its text.
// Each write is one SQL statement.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "db/sqlite.hpp"

namespace talmosk::db {

// Inserts a new job, or, when its `jobId` exists, changes only that row's
// status, attempt and updated_at. Text keys that are missing or not strings
// take their defaults (empty ids, hash and times; "translate", "unknown",
// "queued", "1"; NULL for the seven profile and locale keys); `attempt` is
// 0 unless it is a JSON integer in the signed 64-bit range. A new job that
// repeats another job's project, chapter, task, input hash, prompt and
// policy versions and non-null harness and model-behavior profile ids fails
// with SQLite's unique-constraint error. Returns `job` unchanged (defaults
// are not added to it).
Result<core::Json> record_queue_job(AppDb& db, core::Json job);

// All the project's jobs, oldest `created_at` (text order) first. Rows that
// cannot be read are left out; a failure while stepping through the result
// is the answer, never a shorter list.
Result<std::vector<core::Json>> query_queue_jobs(AppDb& db, std::string_view project_id);

// Deletes the project's jobs whose status is neither "queued" nor "running";
// returns how many went.
Result<std::uint64_t> clear_finished_queue_jobs(AppDb& db, std::string_view project_id);

// Puts the project's "running" jobs back to "queued" with `updated_at` (the
// caller's current Unix-millisecond text), leaving `attempt` alone; returns
// how many changed. This is the queue's recovery after an interruption.
Result<std::uint64_t> requeue_running_queue_jobs(AppDb& db, std::string_view project_id,
                                                 std::string_view updated_at);

// Reads the current row of a statement that selects the twenty-one
// queue_jobs columns in document order into a job row document. The first
// of the fourteen always-present columns that cannot be read ends it with
// that error; an unreadable optional column just leaves its key out.
Result<core::Json> map_queue_job_row(const Statement& row);

}  // namespace talmosk::db
