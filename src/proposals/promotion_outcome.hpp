// The bookkeeping step of a promotion: the stored row marked "promoted" and
// the chat panel's item of it. Promoting once decides by the row's status
// first, so a second promotion is harmless and a dismissed proposal is
// refused.
//
// Each store operation takes the AppDb lock for one statement. Callers that
// must never apply one proposal twice hold the project document lock from
// their status read through their mark. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::proposals {

// Marks the row promoted at `now` whatever its status and answers its item
// with `status` "promoted"; "Proposal not found: <id>" when no row has the id.
core::Result<core::Json> promote_pending_proposal_item(db::AppDb& db, std::string_view id, std::string_view now);

struct PendingProposalPromoted {
  core::Json item;
};
struct PendingProposalAlreadyPromoted {
  core::Json item;  // with `idempotent` true
};
struct PendingProposalPromotionFailed {
  std::string message;
};
using PendingProposalPromotion =
    std::variant<PendingProposalPromoted, PendingProposalAlreadyPromoted, PendingProposalPromotionFailed>;

// A waiting row is promoted; a promoted one is answered as it is, nothing
// written; "Proposal was dismissed." and "Proposal status \"<s>\" cannot be
// promoted." refuse the others.
PendingProposalPromotion promote_pending_proposal_once(db::AppDb& db, std::string_view id, std::string_view now);

// The Failed message, or success for the two other outcomes.
core::Result<void> promotion_outcome_result(const PendingProposalPromotion& outcome);

}  // namespace talmosk::proposals
