// The proposal-promotion graph: ten nodes walked in a fixed order on
// core::walk_graph, pausing at the two human gates (`verify_human_gate`,
// `await_apply`) and at the source-drift block. Only `apply_promotion` has
// an effect outside the state: the promotion of the proposal's kind, or for
// a chapter the confirmation that the editor applied it.
//
// A run is a synchronous computation on the caller's state; the promote
// operations take their own locks. Any thread that may block.
#pragma once

#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "proposals/proposal_graph_state.hpp"

namespace talmosk::proposals {

// The blocking reason of a chapter candidate whose source chapter changed.
inline constexpr std::string_view kStaleChapterMessage =
    "The original chapter changed since this translation was saved. Re-translate or dismiss this proposal.";

// Runs the graph from `entry`; the error of the first failing node, the
// state then left as that node left it.
core::Result<void> advance_proposal_promotion_state(ProposalGraphState& state, db::AppDb& db, ProposalNodeId entry);

// One node's effect on the state; only `apply_promotion` can fail.
core::Result<void> run_proposal_promotion_node(ProposalGraphState& state, db::AppDb& db, ProposalNodeId node);

// {ok, state, awaitingHumanGate, awaitingApply, sourceDriftBlocked,
// acceptBlock, invalidateDiffCache, applyResult}, or "proposal state
// serialize failed: <text>" when the state cannot be written.
core::Result<core::Json> build_proposal_promotion_reply(const ProposalGraphState& state);

}  // namespace talmosk::proposals
