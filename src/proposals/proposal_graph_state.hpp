// The state document of one proposal-promotion session: which proposal, the
// two human gates, the source-drift flag, where the run stands and what the
// apply returned. It travels to the caller in every session reply and comes
// back as the `state` of resume and abort; the back end keeps no copy.
//
// Keys are snake_case; the two enumerations travel by their wire names
// (core/data/graph_records.def). Read by the one record reader. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::proposals {

// Under the first two a run may go on; the other four end it.
enum class ProposalPromotionStatus : std::uint8_t { running, interrupted, completed, failed, cancelled, blocked };

// The ten nodes in the order a run walks them.
enum class ProposalNodeId : std::uint8_t {
  resolve_promotion_goal,
  verify_human_gate,
  source_drift_check,
  preview_diff,
  await_apply,
  apply_promotion,
  invalidate_diff_cache,
  write_proposal_status,
  write_trace_milestone,
  complete,
};

inline constexpr std::size_t kProposalNodeCount = 10;

std::string_view to_name(ProposalPromotionStatus value);
std::string_view to_name(ProposalNodeId value);
core::Result<void> read_member(ProposalPromotionStatus& out, const core::Json& value);
core::Result<void> read_member(ProposalNodeId& out, const core::Json& value);

struct ProposalGraphState {
  std::string session_id{};
  std::string project_id{};
  std::string proposal_id{};
  std::string promotion_kind{};  // "style", "world", "metadata" or "chapter", as passed
  ProposalPromotionStatus status = ProposalPromotionStatus::running;
  std::optional<ProposalNodeId> current_node{};
  bool source_drift_detected = false;
  bool human_gate_confirmed = false;
  bool apply_confirmed = false;
  bool abort_requested = false;
  std::optional<std::string> blocking_reason{};
  std::optional<std::string> project_path{};  // outside input: every write passes the path guard
  std::optional<std::string> proposal_relative_path{};
  std::optional<std::string> promote_reason{};
  std::optional<core::Json> accept_edit{};
  bool diff_cache_invalidate = false;
  std::optional<core::Json> apply_result{};
  std::optional<core::Json> worker_payload{};  // carried along unchanged
};

// What the session commands assemble to start a session.
struct ProposalSessionStartInput {
  std::string project_id{};
  std::string proposal_id{};
  std::string promotion_kind{};
  std::optional<std::string> blocking_reason{};
  std::optional<std::string> project_path{};
  std::optional<std::string> proposal_relative_path{};
  std::optional<std::string> promote_reason{};
  std::optional<std::string> supervisor_parent_run_id{};  // accepted, not kept
  std::optional<core::Json> compare_draft{};              // accepted, not kept
  std::optional<core::Json> suggested_text{};             // accepted, not kept
  std::optional<core::Json> accept_edit{};
};

// A running state at no node, both gates closed.
ProposalGraphState new_proposal_graph_state(std::string session_id, const ProposalSessionStartInput& input);

// The object form: the required keys always, `current_node` as null when
// none, `diff_cache_invalidate` always, the optional values only when present.
core::Json serialize_proposal_graph_state(const ProposalGraphState& state);

// The object or array form, with the record reader's error texts
// ("missing field `session_id`", "unknown variant `x`, expected ...").
core::Result<ProposalGraphState> deserialize_proposal_graph_state(const core::Json& value);

}  // namespace talmosk::proposals
