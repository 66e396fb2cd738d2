// The store of app.db's world_extraction_proposals table: storing one
// extraction's proposals without repeating an open one, writing rows back,
// loading one, setting its status; a project's proposals as full records and
// in the summary form that long lists show, and the counts the operational
// snapshot shows. No statement runs inside a transaction: a store or
// write-back that fails half-way keeps the rows written before the failure.
//
// WorldExtractionProposalRow: {id, projectId, chapterId, runId (string or
// null), status, entry, evidence, harness (parsed JSON), createdAt,
// updatedAt}. A JSON column blank after trimming reads as {} ([] for
// `evidence_json`); one that does not parse fails the load or list that
// meets it: "Invalid <column>: <parser message>". The summary keeps the same keys with `entry`
// cut to id, canonicalName, name, type, description, summary and confidence;
// `evidence` to its first item as {kind, quote, text}; `harness` to ok,
// blocked, reasons, warnings, issues, repairMeta and automationMeta.
//
// A given status selects exactly that status; without one every status but
// "rejected". Most recently updated first, no limit. Each function takes the
// AppDb lock for its statement; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::db {

struct StoredWorldProposals {
  std::vector<std::string> ids;        // the ids written, in proposal order
  std::uint64_t skipped_duplicates = 0;
};

// Stores the proposals of one extraction. Under one hold of the AppDb lock,
// from the read of the project's open ("pending", "blocked") rows to the last
// insert: a proposal whose duplicate key (world_proposal_names.hpp) an open
// row or an earlier proposal of the list has is skipped; a key ending "::"
// (no name) never counts as a duplicate. A proposal whose `id` is not a
// non-empty string is given a fresh UUID. Each written row keeps its own
// `projectId`. Errors: the lock's, a database error, a damaged open row.
Result<StoredWorldProposals> store_new_world_extraction_proposals(AppDb& db, std::string_view project_id,
                                                                  const std::vector<core::Json>& proposals);

// INSERT OR REPLACE of one record (a row of the same id is replaced whole).
// The caller holds the AppDb lock.
Result<void> insert_world_extraction_proposal_row(Connection& connection, const core::Json& row);

// The records in order under one hold of the lock; stops at the first error.
Result<void> write_world_extraction_proposal_rows(AppDb& db, const std::vector<core::Json>& rows);

// The record of one id; "Query returned no rows" when none has it.
Result<core::Json> load_world_extraction_proposal_row(AppDb& db, std::string_view proposal_id);

// Sets any status with its `updated_at`; "Proposal not found: <id>" when no
// row changed.
Result<void> update_world_extraction_proposal_status(AppDb& db, std::string_view proposal_id, std::string_view status,
                                                     std::string_view updated_at);

Result<std::vector<core::Json>> list_full_world_extraction_proposal_rows(AppDb& db, std::string_view project_id,
                                                                         std::optional<std::string_view> status);

Result<std::vector<core::Json>> list_world_extraction_proposal_rows(AppDb& db, std::string_view project_id,
                                                                    std::optional<std::string_view> status);

// The project's proposals with `status`, or without one every status but
// "rejected".
Result<std::int64_t> count_world_extraction_proposal_rows(AppDb& db, std::string_view project_id,
                                                          std::optional<std::string_view> status);

// The project's "pending" proposals whose harness says blocked
// ($.blocked = 1) or failed ($.ok = 0).
Result<std::int64_t> count_blocked_world_extraction_proposals(AppDb& db, std::string_view project_id);

// The summary form of one full record.
core::Json summarize_world_extraction_proposal(const core::Json& row);

}  // namespace talmosk::db
