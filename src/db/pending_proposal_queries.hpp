// The reading side of the pending proposal store (pending_proposals.hpp):
// filtered listing, counts of the waiting proposals by kind, the item the
// chat panel shows for a record, and the one operation over many rows, the
// bulk dismissal.
//
// Every database operation takes the AppDb lock for one statement at a time;
// the bulk dismissal lists first and then dismisses row by row, so it is not
// atomic and stops at the first failing dismissal. The item mapping is pure.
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

inline constexpr std::uint64_t kMaxPendingProposalListLimit = 500;

struct PendingProposalListFilter {
  std::string project_id;               // required, not blank; bound unchanged
  std::optional<std::string> kind = {};    // one of the four kinds
  std::optional<std::string> status = {};  // absent: "pending_human_promote"
  std::optional<std::string> chapter_id = {};
  std::uint64_t limit = 200;            // clamped to 1..500
};

// The project's records matching the filter, newest updated_at (text order)
// first. Filter errors come before the database, in this order:
// "project_id is required", "Invalid pending proposal kind: <kind>",
// "Invalid pending proposal status: <status>". A row that cannot be read
// fails the whole list with its text.
Result<std::vector<core::Json>> list_pending_proposals(AppDb& db, const PendingProposalListFilter& filter);

// {"total", "pending", "stylePending", "worldPending", "chapterPending",
// "metadataPending"} over the project's waiting rows; rows of other kinds
// are not counted and `pending` equals `total`. Never fails: a lock or
// database failure gives zeros and an `error` text.
core::Json count_pending_proposals_by_kind(AppDb& db, std::string_view project_id);

// The chat panel's item for a record (fields in display order), or nothing
// when the record's `id` is not a string or its `kind` not one of the four.
// Chapter items also carry the payload's display fields and the derived
// `proposalSource`.
std::optional<core::OrderedJson> map_pending_proposal_to_renderer_shape(const core::Json& record);

// The items of the project's waiting proposals (at most 200), newest first;
// records that give no item are left out.
Result<std::vector<core::OrderedJson>> list_pending_proposal_items(AppDb& db, std::string_view project_id);

struct PendingProposalDismissFilter {
  std::optional<std::vector<std::string>> kinds = {};         // present and empty: matches nothing
  std::optional<std::vector<std::string>> chapter_ids = {};   // chapter items only
  std::optional<std::string> source = {};                     // chapter items only: their proposalSource
  std::optional<std::vector<std::string>> storage_refs = {};  // compared with "\" read as "/"
  bool chapter_only = false;
};

// Dismisses, with `now`, each of the project's waiting proposals (at most
// 200, newest first) whose item passes the filter, and answers the storage
// references of the rows it changed, in list order. The first failing
// dismissal ends it with its error; earlier ones stay.
Result<std::vector<std::string>> dismiss_matching_pending_proposals(AppDb& db, std::string_view project_id,
                                                                    const PendingProposalDismissFilter& filter,
                                                                    std::string_view now);

}  // namespace talmosk::db
