// Reads of app.db's world_extraction_proposals table: a project's proposals
// as full records and in the summary form that long lists show, and the
// counts the operational snapshot shows.
//
// WorldExtractionProposalRow: {id, projectId, chapterId, runId (string or
// null), status, entry, evidence, harness (parsed JSON; unreadable text reads
// as {}), createdAt, updatedAt}. The summary keeps the same keys with `entry`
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
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::db {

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
