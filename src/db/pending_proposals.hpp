// The pending proposal store: one row of app.db's pending_proposals table per
// proposal that waits for a person to promote or dismiss it (a Style Bible
// patch, a World Bible entry, a metadata change, a chapter translation).
//
// Callers exchange `PendingProposalRecord`s, plain JSON objects: `id`,
// `projectId`, `kind` ("style", "world", "metadata", "chapter"), `tier` (1
// or 2), `status` ("pending_human_promote", "promoted", "dismissed"),
// `chapterId`, `threadId`, `summary`, `payload` (any JSON), `legacyRelativePath`,
// `pipelineSource`, `createdAt`, `updatedAt`, `dismissedAt`, `promotedAt`, and
// the derived `storageRef` ("sqlite:pending_proposals:<id>", never stored).
// A NULL column reads back as JSON null; every key is present. Time texts are
// opaque: the store never makes or parses a time.
//
// A row only leaves "pending_human_promote" through promote or dismiss; a
// later save of the same id keeps "promoted" or "dismissed", the first
// creation time and the first dismissal and promotion times. Rows are never
// deleted here.
//
// Every operation takes the AppDb lock for one statement at a time (a save
// releases it between its write and its read-back), so a multi-statement
// operation is not atomic. A poisoned lock answers its text. Ids are used
// exactly as passed, except the save, which trims the record's id.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "db/sqlite.hpp"

namespace talmosk::db {

inline constexpr std::string_view kProposalStorageRefPrefix = "sqlite:pending_proposals:";
inline constexpr std::string_view kPendingHumanPromote = "pending_human_promote";

// The selected columns of every query, in the order map_pending_proposal_row
// reads them.
extern const std::string_view kPendingProposalColumns;

// True for the four kinds, compared exactly.
bool is_pending_proposal_kind(std::string_view kind);

// Fails with "Invalid pending proposal status: <status>" unless `status` is
// one of the three statuses, compared exactly.
Result<void> validate_pending_proposal_status(std::string_view status);

// Validates `proposal`, inserts it or updates the row of the same id, and
// answers the row as read back afterwards. Validation texts, first failure
// wins: "pending proposal id is required", "pending proposal projectId is
// required", "pending proposal kind is required", "Invalid pending proposal
// kind: <kind>", "pending proposal tier is required", "pending proposal tier
// must be 1 or 2, got <n>", "Invalid pending proposal status: <status>",
// "pending proposal createdAt is required". A missing status is
// "pending_human_promote"; a missing updatedAt is the createdAt text; a
// missing payload is {}. When the write succeeds but the read-back fails the
// row is written and the read's error is the answer.
Result<core::Json> upsert_pending_proposal(AppDb& db, const core::Json& proposal);

struct PendingProposalSave {
  Result<core::Json> record;
  bool retried = false;  // a second attempt was made, whatever its outcome
};

// upsert_pending_proposal, run once more at once when the first error text
// (lower-cased) mentions a locked or busy database or a failed or unique
// constraint. The retry is logged under "proposal_persistence". Never a
// third attempt; validation errors are never retried.
PendingProposalSave upsert_pending_proposal_with_retry(AppDb& db, const core::Json& proposal);

// `record` with `proposalSaveRetried` true when `retried` and it is an
// object; otherwise `record` unchanged.
core::Json mark_proposal_save_retried(core::Json record, bool retried);

// The row of `id`, or "Proposal not found: <id> (<cause>)"; a missing row's
// cause is "Query returned no rows". A statement that cannot be prepared
// answers the database's text alone.
Result<core::Json> get_pending_proposal(AppDb& db, std::string_view id);

// Set status "promoted" / "dismissed" with its time and updated_at = `now`,
// whatever the current status. True when a row has that id.
Result<bool> mark_pending_proposal_promoted(AppDb& db, std::string_view id, std::string_view now);
Result<bool> dismiss_pending_proposal(AppDb& db, std::string_view id, std::string_view now);

// Dismisses the row only while it still awaits promotion, so a proposal
// promoted by another path after a caller listed it stays promoted. True
// when the row changed.
Result<bool> dismiss_waiting_pending_proposal(AppDb& db, std::string_view id, std::string_view now);

// Reads the current row of a statement that selects kPendingProposalColumns.
// A payload that is blank reads as {}; one that does not parse fails with
// "Invalid payload_json: <parser text>".
Result<core::Json> map_pending_proposal_row(const Statement& row);

}  // namespace talmosk::db
