// Loading a saved chat proposal (a Style Bible patch, a World Bible entry, a
// metadata patch) for its preview or promotion, and the rules the three
// promotions share: the status rule, the payload's id, the promotion reason,
// the promoted proposal document and the common keys of a preview.
//
// The loader reads one row (one statement under the AppDb lock); everything
// else is pure. Any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::proposals {

struct LoadedChatProposal {
  std::string storage_ref;                          // "sqlite:pending_proposals:<id>"
  std::optional<std::string> legacy_relative_path;  // only when the row holds a string
  core::Json payload;                               // with a resolved row's status carried in
};

using ProposalPayloadCheck = std::function<core::Result<void>(const core::Json& payload)>;

// The row of `id`, of one of `allowed_kinds` (the first names the kind in
// "Proposal is not a <kind> proposal."), with a payload ("Proposal payload is
// missing.") that passes `check`. A "promoted" or "dismissed" row's status is
// set on an object payload. Never refuses a row for its status.
core::Result<LoadedChatProposal> load_chat_proposal_for_promote(db::AppDb& db, std::string_view id,
                                                                const std::vector<std::string_view>& allowed_kinds,
                                                                const ProposalPayloadCheck& check);

// `kind` "style" and a non-blank `patch.field`, else "Invalid style proposal file.".
core::Result<void> check_style_proposal_payload(const core::Json& payload);

// `kind` "world" or "world_patch" and an object `entry`, else "Invalid world
// proposal file.".
core::Result<void> check_world_proposal_payload(const core::Json& payload);

// `kind` "metadata" and a non-blank `patch.field`, else "Invalid metadata
// proposal file.".
core::Result<void> check_metadata_proposal_payload(const core::Json& payload);

enum class PromotionStatus { MayPromote, AlreadyPromoted };

// Absent, not a string or "pending_human_promote": may promote; "promoted":
// already promoted; "dismissed": "Proposal was dismissed."; any other text:
// "Proposal status \"<s>\" cannot be promoted.". Compared exactly.
core::Result<PromotionStatus> read_promotion_status(const std::optional<std::string>& status);

// The payload's status as read_promotion_status takes it.
core::Result<PromotionStatus> read_payload_promotion_status(const core::Json& payload);

// The payload's `id` when a string, else "".
std::string payload_proposal_id(const core::Json& payload);

// Sets `alreadyPromoted` true on an object; anything else comes back unchanged.
core::Json mark_preview_already_promoted(core::Json preview);

// The caller's reason trimmed when not blank, else the proposal's rationale
// trimmed when a non-blank string, else "Promoted chat <kind> proposal <id>".
std::string promotion_reason(const std::optional<std::string>& reason, const core::Json& rationale,
                             std::string_view kind, std::string_view proposal_id);

// A copy of the payload with `status` "promoted", `promotedAt` and
// `promoteReason` set when it is an object.
core::Json promoted_proposal_document(const core::Json& payload, std::string_view promoted_at,
                                      std::string_view reason);

// The keys every preview shares: `ok` true, `proposalId`, `kind` and
// `relativePath` (the legacy path when present, else the storage reference).
core::Json promotion_preview_base(const LoadedChatProposal& loaded, std::string_view kind);

// "<field>: " and the first `limit` code points of the text ("" when it is
// not a string).
std::string field_text_summary(std::string_view field, const core::Json& text, std::size_t limit);

}  // namespace talmosk::proposals
