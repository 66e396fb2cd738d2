/*
 * Promotes a stored pending proposal and builds the chat panel's item for it.
 * promote_pending_proposal_once reads the row's status first. It marks a waiting row through
 * promote_pending_proposal_item, renders an already promoted row again without writing, and
 * refuses every other status. promotion_outcome_result then reduces that three-way outcome to a
 * plain success or error.
 */
#include "proposals/promotion_outcome.hpp"

#include "db/pending_proposal_queries.hpp"
#include "db/pending_proposals.hpp"

namespace talmosk::proposals {
namespace {

std::string not_found(std::string_view id) { return "Proposal not found: " + std::string(id); }

core::Result<core::Json> promoted_item(const core::Json& record, std::string_view id) {
  // A row the renderer mapping cannot shape is reported the same way as a missing id.
  auto item = db::map_pending_proposal_to_renderer_shape(record);
  if (!item) return core::fail(not_found(id));
  (*item)["status"] = "promoted";
  return core::Json::parse(item->dump());
}

}  // namespace

core::Result<core::Json> promote_pending_proposal_item(db::AppDb& db, std::string_view id, std::string_view now) {
  // The mark comes first. Its boolean says whether a row changed, and false is read as no row
  // having the id.
  auto changed = db::mark_pending_proposal_promoted(db, id, now);
  if (!changed) return core::fail(changed.error());
  if (!*changed) return core::fail(not_found(id));
  // Read back after the mark, so the item is built from the stored promoted row rather than from
  // the state before it.
  auto stored = db::get_pending_proposal(db, id);
  if (!stored) return core::fail(stored.error());
  return promoted_item(*stored, id);
}

PendingProposalPromotion promote_pending_proposal_once(db::AppDb& db, std::string_view id, std::string_view now) {
  auto stored = db::get_pending_proposal(db, id);
  if (!stored) return PendingProposalPromotionFailed{stored.error()};
  const std::string status = core::string_at(*stored, "status").value_or("");
  // Only this status leads to a write; every other branch below leaves the store untouched.
  if (status == db::kPendingHumanPromote) {
    auto item = promote_pending_proposal_item(db, id, now);
    if (!item) return PendingProposalPromotionFailed{item.error()};
    return PendingProposalPromoted{std::move(*item)};
  }
  if (status == "promoted") {
    auto item = promoted_item(*stored, id);
    if (!item) return PendingProposalPromotionFailed{item.error()};
    (*item)["idempotent"] = true;
    return PendingProposalAlreadyPromoted{std::move(*item)};
  }
  if (status == "dismissed") return PendingProposalPromotionFailed{"Proposal was dismissed."};
  // Any other status, including an empty one from a row without `status`, is named in the refusal
  // as it stands.
  return PendingProposalPromotionFailed{"Proposal status \"" + status + "\" cannot be promoted."};
}

core::Result<void> promotion_outcome_result(const PendingProposalPromotion& outcome) {
  if (const auto* failed = std::get_if<PendingProposalPromotionFailed>(&outcome)) return core::fail(failed->message);
  return {};
}

}  // namespace talmosk::proposals
