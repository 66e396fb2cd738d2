/*
 * Runs a proposal promotion as a fixed ten-node graph over a ProposalGraphState. The run pauses at
 * the human checkpoints and resumes from whichever node the caller enters at. Each node is a row
 * of kProposalNodes with an optional effect and a rule for whether the walk continues after it.
 * advance_proposal_promotion_state hands the rows to the core graph walker in index order. Before
 * each node it checks that the session is not final; after each node it checks for abort, a final
 * status and the row's rule. build_proposal_promotion_reply turns the resulting state into the
 * caller's reply, with flags derived from the status and the two confirmations.
 */
#include "proposals/proposal_graph.hpp"

#include <array>
#include <string>

#include "core/clock.hpp"
#include "core/graph_engine.hpp"
#include "core/json_text.hpp"
#include "core/unicode.hpp"
#include "proposals/chapter_proposal_confirm.hpp"
#include "proposals/chat_proposal_promotions.hpp"
#include "proposals/proposal_refs.hpp"

namespace talmosk::proposals {
namespace {

using core::Json;

// What the run does after a node has run.
enum class AfterNode : std::uint8_t {
  go_on,
  stop_unless_human_gate,  // the human has not confirmed the promotion yet
  stop_if_drift,           // the source drifted: the session is blocked
  stop_unless_apply,       // the human has not confirmed the apply yet
  complete,                // the session has ended
};

using NodeEffect = core::Result<void> (*)(ProposalGraphState& state, db::AppDb& db);

// The table below supplies the effect and the after-rule; the node value must equal the row's
// position.
struct ProposalNodeRow {
  ProposalNodeId node;
  NodeEffect effect;  // nullptr: the node changes nothing
  AfterNode after;
};

bool is_final(ProposalPromotionStatus status) {
  // Running and interrupted are the only statuses a walk may still move from; every other status
  // ends it.
  return status != ProposalPromotionStatus::running && status != ProposalPromotionStatus::interrupted;
}

bool matches_stale_chapter(const std::optional<std::string>& reason) {
  // Trimmed before comparing, so a reason with surrounding spaces still counts as the
  // stale-chapter block.
  return reason && core::trim_white_space(*reason) == kStaleChapterMessage;
}

core::Result<void> check_source_drift(ProposalGraphState& state, db::AppDb& /*db*/) {
  // Drift is decided only from the blocking reason already in the state; nothing is read from the
  // project here.
  state.source_drift_detected = matches_stale_chapter(state.blocking_reason);
  // Setting blocked makes the status final, so the route hook stops at its is_final check before
  // the row's stop_if_drift rule is reached.
  if (state.source_drift_detected) state.status = ProposalPromotionStatus::blocked;
  return {};
}

std::optional<std::string> trimmed_present(const std::optional<std::string>& text) {
  if (!text || core::is_blank(*text)) return std::nullopt;
  return core::trimmed_text(*text);
}

core::Result<void> apply_promotion(ProposalGraphState& state, db::AppDb& db) {
  // A blocked session applies nothing and still succeeds, so the walk itself does not fail.
  if (state.status == ProposalPromotionStatus::blocked) return {};
  const std::optional<std::string> project_path = trimmed_present(state.project_path);
  if (!project_path) return core::fail("projectPath is required to apply proposal promotion.");
  const std::optional<std::string> reference = trimmed_present(state.proposal_relative_path);
  if (!reference) return core::fail("proposalRelativePath is required to apply proposal promotion.");
  const std::string& kind = state.promotion_kind;
  // The kind is checked before the locator is resolved, so an unknown kind is reported even when
  // the reference is also bad.
  if (kind != "style" && kind != "world" && kind != "metadata" && kind != "chapter") {
    return core::fail("Unsupported proposal promotion kind: " + kind);
  }
  auto id = resolve_proposal_locator(*reference);
  if (!id) return core::fail(id.error());
  if (kind == "chapter") {
    // A blank or missing reason becomes "Accepted chapter candidate".
    const std::string reason = trimmed_present(state.promote_reason).value_or("Accepted chapter candidate");
    const std::string now = core::get_unix_time_ms();
    auto confirmed = confirm_chapter_proposal_applied(db, *project_path, *id, reason, now, state.accept_edit);
    if (!confirmed) return core::fail(confirmed.error());
    // The chapter path leaves no apply result, so a result from an earlier apply is not reported
    // for it.
    state.apply_result.reset();
    return {};
  }
  // After the kind check, anything that is not style or world must be metadata.
  auto promote = kind == "style" ? promote_style_chat_proposal
                 : kind == "world" ? promote_world_chat_proposal
                                   : promote_metadata_chat_proposal;
  auto result = promote(db, *project_path, *id, state.promote_reason);
  if (!result) return core::fail(result.error());
  state.apply_result = std::move(*result);
  return {};
}

core::Result<void> mark_diff_cache_stale(ProposalGraphState& state, db::AppDb& /*db*/) {
  // Only a flag is set here; the reply passes it on as invalidateDiffCache.
  state.diff_cache_invalidate = true;
  return {};
}

core::Result<void> complete_session(ProposalGraphState& state, db::AppDb& /*db*/) {
  // The complete rule in goes_on sets the same status, so the session ends completed whichever of
  // the two runs.
  state.status = ProposalPromotionStatus::completed;
  return {};
}

// The graph, one row per node in walking order.
constexpr std::array<ProposalNodeRow, kProposalNodeCount> kProposalNodes{{
    {ProposalNodeId::resolve_promotion_goal, nullptr, AfterNode::go_on},
    {ProposalNodeId::verify_human_gate, nullptr, AfterNode::stop_unless_human_gate},
    {ProposalNodeId::source_drift_check, check_source_drift, AfterNode::stop_if_drift},
    {ProposalNodeId::preview_diff, nullptr, AfterNode::go_on},
    {ProposalNodeId::await_apply, nullptr, AfterNode::stop_unless_apply},
    {ProposalNodeId::apply_promotion, apply_promotion, AfterNode::go_on},
    {ProposalNodeId::invalidate_diff_cache, mark_diff_cache_stale, AfterNode::go_on},
    {ProposalNodeId::write_proposal_status, nullptr, AfterNode::go_on},
    {ProposalNodeId::write_trace_milestone, nullptr, AfterNode::go_on},
    {ProposalNodeId::complete, complete_session, AfterNode::complete},
}};

// Each row's node value must equal its index, so row_of can look a row up by the node's number
// directly.
constexpr bool rows_in_node_order() {
  for (std::size_t index = 0; index < kProposalNodes.size(); ++index) {
    if (static_cast<std::size_t>(kProposalNodes[index].node) != index) return false;
  }
  return true;
}
static_assert(rows_in_node_order());

// Indexes by the node's number, which the compile-time check above makes equal to the row's
// position.
const ProposalNodeRow& row_of(std::uint8_t node) { return kProposalNodes[node]; }

// Whether the run goes on after the node, changing the status where the
// node's rule says so.
bool goes_on(ProposalGraphState& state, AfterNode after) {
  switch (after) {
    case AfterNode::go_on:
      return true;
    case AfterNode::stop_unless_human_gate:
      // Without the human gate the walk stops with the status still running, so a later call can
      // enter at the next node.
      return state.human_gate_confirmed;
    case AfterNode::stop_if_drift:
      if (!state.source_drift_detected) return true;
      state.status = ProposalPromotionStatus::blocked;
      return false;
    case AfterNode::stop_unless_apply:
      // Like the human gate, this stops the walk while leaving the session running, until apply is
      // confirmed.
      return state.apply_confirmed;
    case AfterNode::complete:
      state.status = ProposalPromotionStatus::completed;
      return false;
  }
  return false;
}

}  // namespace

core::Result<void> run_proposal_promotion_node(ProposalGraphState& state, db::AppDb& db, ProposalNodeId node) {
  const ProposalNodeRow& row = row_of(static_cast<std::uint8_t>(node));
  return row.effect ? row.effect(state, db) : core::Result<void>{};
}

core::Result<void> advance_proposal_promotion_state(ProposalGraphState& state, db::AppDb& db, ProposalNodeId entry) {
  // The plan is simply all ten rows in index order; the entry argument picks where the walk
  // starts.
  std::array<std::uint8_t, kProposalNodeCount> order{};
  for (std::size_t index = 0; index < order.size(); ++index) order[index] = static_cast<std::uint8_t>(index);
  std::vector<core::PlanStep> plan = core::plan_from_order(order);
  core::GraphHooks hooks{
      .before = [&](const core::PlanStep& step) -> core::Result<bool> {
        // The node is recorded before the status check, so even a run that
        // does nothing names its entry node.
        state.current_node = row_of(step.node).node;
        return !is_final(state.status);
      },
      .run = [&](const core::PlanStep& step) { return run_proposal_promotion_node(state, db, row_of(step.node).node); },
      .route = [&](const core::PlanStep& step, std::span<const core::PlanStep>) -> core::Result<core::GraphRoute> {
        // Abort is checked after the node has run, so that node's effect stays in place. Cancelled
        // then overrides whatever status the node set, completed included.
        if (state.abort_requested) {
          state.status = ProposalPromotionStatus::cancelled;
          return core::GraphRoute::stop();
        }
        if (is_final(state.status)) return core::GraphRoute::stop();
        return goes_on(state, row_of(step.node).after) ? core::GraphRoute::next() : core::GraphRoute::stop();
      },
  };
  // The entry node's number doubles as its position in the plan.
  return core::walk_graph(plan, static_cast<std::size_t>(entry), hooks);
}

core::Result<Json> build_proposal_promotion_reply(const ProposalGraphState& state) {
  Json written = serialize_proposal_graph_state(state);
  // The serialised state is checked before any reply is built; if it cannot be written, the whole
  // reply fails.
  if (auto writable = core::check_json_writable(written); !writable) {
    return core::fail("proposal state serialize failed: " + writable.error());
  }
  const bool running = state.status == ProposalPromotionStatus::running;
  const bool blocked = state.status == ProposalPromotionStatus::blocked;
  // Only blocked and failed make ok false; a cancelled session or one waiting at a checkpoint is
  // still ok.
  return Json{{"ok", !blocked && state.status != ProposalPromotionStatus::failed},
              {"state", std::move(written)},
              {"awaitingHumanGate", running && !state.human_gate_confirmed},
              {"awaitingApply", running && state.human_gate_confirmed && !state.apply_confirmed},
              {"sourceDriftBlocked", blocked},
              {"acceptBlock", blocked && matches_stale_chapter(state.blocking_reason) ? Json(kStaleChapterMessage)
                                                                                       : Json(nullptr)},
              {"invalidateDiffCache", state.diff_cache_invalidate},
              {"applyResult", state.apply_result.value_or(Json(nullptr))}};
}

}  // namespace talmosk::proposals
