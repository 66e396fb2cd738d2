// The small rules the proposal commands share: proposal references
// ("sqlite:pending_proposals:<id>" or the bare id) and ids, the state and
// payload checks of a stored chapter proposal, paragraph indexes and
// normalised reference sets.
//
// Pure functions apart from read_chapter_proposal_payload, which reads the
// pending-proposal store (one statement under the AppDb lock). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::proposals {

inline constexpr std::string_view kProposalRefPrefix = "sqlite:pending_proposals:";

// Backslashes read as slashes, then trimmed: "Proposal ref is required.",
// "Proposal storageRef must be sqlite:pending_proposals:{id} or a proposal
// UUID." (no prefix, and a slash or not 36 bytes), or the id's error.
core::Result<void> parse_proposal_storage_ref(std::string_view reference);

// 36 bytes of hexadecimal digits (either case) and dashes, else
// "Proposal id must be a UUID.".
core::Result<void> parse_proposal_uuid(std::string_view value);

// The id a valid reference names, as written.
core::Result<std::string> resolve_proposal_locator(std::string_view reference);

// "Proposal was already dismissed." / "Proposal was already promoted.".
core::Result<void> ensure_proposal_unresolved(const core::Json& proposal);

struct ChapterProposalRead {
  std::string storage_ref;
  std::optional<std::string> legacy_relative_path;
  core::Json payload;
};

// The stored chapter proposal's payload, checked: "Proposal is not a chapter
// proposal.", "Chapter proposal payload is missing.", "Invalid chapter
// proposal file."; a resolved proposal's status is copied into the payload.
core::Result<ChapterProposalRead> read_chapter_proposal_payload(db::AppDb& db, std::string_view id);

// Each element's `paragraphIndex` that is a JSON integer within int64.
std::vector<std::int64_t> collect_paragraph_indexes(const core::Json& elements);

// Inserts each path with backslashes read as slashes.
void extend_normalized_path_set(std::set<std::string>& set, const std::vector<std::string>& paths);

}  // namespace talmosk::proposals
