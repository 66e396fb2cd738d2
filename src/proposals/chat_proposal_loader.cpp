/*
 * Loads a stored chat proposal for preview or promotion and holds the rules that the style, world
 * and metadata promotions share. The loader reads the row, checks its kind against the caller's
 * list, copies its payload and runs the kind's payload check. It then copies a resolved row status
 * into that copy, so read_payload_promotion_status later sees the row's state rather than the
 * payload's. The remaining helpers are pure builders that the promotion code combines: the reason
 * text, the promoted document and the keys shared by every preview.
 */
#include "proposals/chat_proposal_loader.hpp"

#include "core/unicode.hpp"
#include "db/pending_proposals.hpp"

namespace talmosk::proposals {
namespace {

// A missing patch, a patch without a string `field`, or a blank field all count as no field.
bool has_patch_field(const core::Json& payload) {
  const core::Json* patch = core::find_key(payload, "patch");
  const std::optional<std::string> field = patch ? core::string_at(*patch, "field") : std::nullopt;
  return field && !core::is_blank(*field);
}

}  // namespace

core::Result<LoadedChatProposal> load_chat_proposal_for_promote(db::AppDb& db, std::string_view id,
                                                                const std::vector<std::string_view>& allowed_kinds,
                                                                const ProposalPayloadCheck& check) {
  auto stored = db::get_pending_proposal(db, id);
  if (!stored) return core::fail(stored.error());
  const std::string kind = core::string_at(*stored, "kind").value_or("");
  bool allowed = false;
  // An empty kind list refuses every row, and its message then names an empty kind.
  for (std::string_view candidate : allowed_kinds) allowed = allowed || candidate == kind;
  if (!allowed) {
    const std::string_view named = allowed_kinds.empty() ? std::string_view() : allowed_kinds.front();
    return core::fail("Proposal is not a " + std::string(named) + " proposal.");
  }
  const core::Json* payload = core::find_key(*stored, "payload");
  if (!payload) return core::fail("Proposal payload is missing.");
  // The checks and the status change work on a copy, so the row as read is left unchanged.
  core::Json copy = *payload;
  if (auto checked = check(copy); !checked) return core::fail(checked.error());
  const auto status = core::string_at(*stored, "status");
  // Only a resolved row overrides the payload's own status. A pending row or an absent status
  // leaves the payload's status as it was.
  if ((status == "promoted" || status == "dismissed") && copy.is_object()) copy["status"] = *status;
  // The reference is built from the id as given, without trimming.
  return LoadedChatProposal{std::string(db::kProposalStorageRefPrefix) + std::string(id),
                            core::string_at(*stored, "legacyRelativePath"), std::move(copy)};
}

core::Result<void> check_style_proposal_payload(const core::Json& payload) {
  if (core::string_at(payload, "kind") != "style" || !has_patch_field(payload)) {
    return core::fail("Invalid style proposal file.");
  }
  return {};
}

core::Result<void> check_world_proposal_payload(const core::Json& payload) {
  const auto kind = core::string_at(payload, "kind");
  const core::Json* entry = core::find_key(payload, "entry");
  if ((kind != "world" && kind != "world_patch") || !entry || !entry->is_object()) {
    return core::fail("Invalid world proposal file.");
  }
  return {};
}

core::Result<void> check_metadata_proposal_payload(const core::Json& payload) {
  if (core::string_at(payload, "kind") != "metadata" || !has_patch_field(payload)) {
    return core::fail("Invalid metadata proposal file.");
  }
  return {};
}

// Example: absent or "pending_human_promote" may promote, "promoted" is an idempotent success, and
// "Promoted" fails with the generic message because the comparison is exact.
core::Result<PromotionStatus> read_promotion_status(const std::optional<std::string>& status) {
  if (!status || *status == db::kPendingHumanPromote) return PromotionStatus::MayPromote;
  if (*status == "promoted") return PromotionStatus::AlreadyPromoted;
  if (*status == "dismissed") return core::fail("Proposal was dismissed.");
  return core::fail("Proposal status \"" + *status + "\" cannot be promoted.");
}

core::Result<PromotionStatus> read_payload_promotion_status(const core::Json& payload) {
  return read_promotion_status(core::string_at(payload, "status"));
}

std::string payload_proposal_id(const core::Json& payload) { return core::string_at(payload, "id").value_or(""); }

core::Json mark_preview_already_promoted(core::Json preview) {
  if (preview.is_object()) preview["alreadyPromoted"] = true;
  return preview;
}

// Example: reason "  " with rationale " Tighter prose " gives "Tighter prose"; if both are blank,
// kind "style" and id "p1" give "Promoted chat style proposal p1".
std::string promotion_reason(const std::optional<std::string>& reason, const core::Json& rationale,
                             std::string_view kind, std::string_view proposal_id) {
  if (reason && !core::is_blank(*reason)) return core::trimmed_text(*reason);
  if (rationale.is_string() && !core::is_blank(rationale.get_ref<const std::string&>())) {
    return core::trimmed_text(rationale.get_ref<const std::string&>());
  }
  return "Promoted chat " + std::string(kind) + " proposal " + std::string(proposal_id);
}

// A payload that is not an object comes back as a plain copy with no promotion keys.
core::Json promoted_proposal_document(const core::Json& payload, std::string_view promoted_at,
                                      std::string_view reason) {
  core::Json document = payload;
  if (!document.is_object()) return document;
  document["status"] = "promoted";
  document["promotedAt"] = std::string(promoted_at);
  document["promoteReason"] = std::string(reason);
  return document;
}

// The relative path prefers the legacy file path when the row has one, else the storage reference.
core::Json promotion_preview_base(const LoadedChatProposal& loaded, std::string_view kind) {
  return core::Json{{"ok", true},
                    {"proposalId", payload_proposal_id(loaded.payload)},
                    {"kind", std::string(kind)},
                    {"relativePath", loaded.legacy_relative_path.value_or(loaded.storage_ref)}};
}

// The cut counts code points, not bytes, so a multibyte character is never split. Text that is not
// a string gives "<field>: ".
std::string field_text_summary(std::string_view field, const core::Json& text, std::size_t limit) {
  const std::string_view body = text.is_string() ? std::string_view(text.get_ref<const std::string&>()) : "";
  return std::string(field) + ": " + std::string(core::prefix_code_points(body, limit));
}

}  // namespace talmosk::proposals
