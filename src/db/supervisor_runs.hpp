// The supervisor runs store: one row per supervisor hand-off (table
// supervisor_runs, keyed by the hand-off's parent run id) and the pending
// confirmations of guarded provider calls (table supervisor_pending_confirms).
//
// A hand-off row is written when a dispatch is accepted ("dispatched") and
// later takes the status the child graph reported, with the child's run id
// inside its scope. Rows are never deleted.
//
// A guarded provider call that needs a person's approval is parked as a
// "pending" row; confirming it moves the row to "confirmed", and a confirmed
// row whose scope hash and provider payload hash match lets the identical
// call pass. Ids and hashes are opaque text here; times are decimal Unix
// milliseconds as text. Rows are never deleted.
//
// Every function works on a connection the caller holds under the AppDb lock
// for the whole call (so a caller can run several of them in one hold).
// Nothing is kept in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "db/sqlite.hpp"

namespace talmosk::db {

// Up to `limit` runs (0 counts as 1, above 100 as 100), the most recently
// updated first, each as {"parentRunId", "childGraphKind", "intent", "scope"
// (the parsed scope_json, {} when unreadable), "status", "createdAt",
// "updatedAt"}. With a project id that is not blank, only the runs whose scope
// holds "projectId" equal to the trimmed id are kept; the filter runs after
// the limit, so fewer runs than the limit may come back.
Result<core::Json> list_supervisor_run_rows(Connection& connection, const std::optional<std::string>& project_id,
                                            std::uint32_t limit);

// Stores a run input record {"parentRunId" (trimmed, required),
// "childGraphKind" ("production"), "intent" (""), "scope" (any value, "{}"),
// "status" ("dispatched")}; a non-string text member counts as absent. An
// existing row keeps its created_at and takes every other value. A blank
// parent run id fails with "parentRunId is required." before any write.
Result<void> upsert_supervisor_run(Connection& connection, const core::Json& record);

// Records a child graph's outcome on run `parent_run_id` (trimmed): its
// status as given and, when `details` holds a non-blank string "childRunId",
// that id (trimmed) inside the stored scope object (an unreadable scope
// becomes an object holding only it; a scope that is no object is kept).
// Without a child run id the scope text stays byte for byte. A blank id
// fails with "parentRunId is required.", an unknown one with "Query returned
// no rows"; nothing is written then. Reads and updates within the caller's
// one hold of the lock.
Result<void> record_supervisor_child_outcome(Connection& connection, std::string_view parent_run_id,
                                             std::string_view status, const core::Json& details);

// Names the child graph's run `child_run_id` (trimmed) inside the scope of
// run `parent_run_id` as "childRunId", status unchanged, when the child
// starts, so a run cut short (the studio stopped while it ran) can be found
// again from its hand-off. Blank ids or an unknown run write nothing and
// succeed. Within the caller's one hold of the lock.
Result<void> attach_supervisor_child_run(Connection& connection, std::string_view parent_run_id,
                                         std::string_view child_run_id);

// Marks "expired" every pending confirmation whose expires_at text sorts
// before the current time. Run once, by the migration that creates the
// tables.
Result<void> expire_supervisor_pending_confirms(Connection& connection);

// Inserts one row from a pending confirmation record: the string members
// "confirmId", "parentRunId", "intent", "scopeHash", "capability",
// "allowedProviderPayloadHash", "createdAt", "expiresAt" (a missing or
// non-string member stores ""), "scope" as compact JSON ("{}" when missing)
// and "status" when a string, else "pending". Values are stored untrimmed and
// unvalidated; an existing confirm id fails with the database's text.
Result<void> insert_supervisor_pending_confirm(Connection& connection, const core::Json& record);

// Moves the pending row `confirm_id` (trimmed) to "confirmed". Fails with
// "confirmId is required." for a blank id and with "Pending confirmation was
// not found or already resolved." when no pending row has that id. The
// expiry time is not consulted.
Result<void> confirm_supervisor_pending_confirm(Connection& connection, std::string_view confirm_id);

// Whether a confirmed row allows this payload: first any confirmed row with
// both hashes (when both are non-blank after trimming), whatever its parent
// run; then, with a non-blank parent run id, a confirmed row of that run with
// the hashes as given. A failing query counts as no row; never an error.
bool count_confirmed_supervisor_confirms(Connection& connection, std::string_view parent_run_id,
                                         std::string_view scope_hash, std::string_view payload_hash);

// The supervisor check of a session start that would send project text to a
// cloud provider. `selects_cloud_provider` is whether the run's settings are
// an object that selects one (provider::uses_cloud_provider); otherwise
// nothing is checked. Then a missing parent run id fails with
// "SEC_SUPERVISOR_PARENT_RUN_REQUIRED: supervisorParentRunId is required for
// cloud provider profiles." and an id with no supervisor_runs row with
// "SEC_SUPERVISOR_PARENT_RUN_UNKNOWN: supervisorParentRunId is not
// registered." (also when the look-up itself fails); the caller trims the
// id and passes a blank one as absent. Takes the database lock for its one
// query (the poison text when poisoned). The settings-level form callers use
// is provider::require_known_supervisor_parent_run.
Result<void> require_known_supervisor_parent_run(AppDb& db, bool selects_cloud_provider,
                                                 const std::optional<std::string>& parent_run_id);

}  // namespace talmosk::db
