// The proposal-promotion session commands: start, resume and abort a
// session step by step, or promote a tier-1 proposal / accept a chapter
// candidate in one call with both gates passed.
#include <string>
#include <utility>

#include "core/unicode.hpp"
#include "proposals/commands.hpp"
#include "proposals/proposal_graph.hpp"
#include "proposals/proposal_refs.hpp"
#include "runtime/worker_calls.hpp"

namespace talmosk::proposals {
namespace {

using core::Json;

// Gives one fixed session id per proposal, e.g. proposal id abc gives proposal-promotion-abc.
std::string session_id_for(std::string_view proposal_id) {
  return "proposal-promotion-" + std::string(proposal_id);
}

// Prefixes the reader's error, e.g. "invalid proposal state: missing field `session_id`".
core::Result<ProposalGraphState> read_state(const Json& value) {
  auto state = deserialize_proposal_graph_state(value);
  if (!state) return core::fail("invalid proposal state: " + state.error());
  return state;
}

// The result is the graph reply. nativeProposalPromotionEnabled is added only when native_flag is
// set, and abort leaves it off.
core::Result<Json> session_envelope(const ProposalGraphState& state, bool native_flag) {
  auto reply = build_proposal_promotion_reply(state);
  if (!reply) return core::fail(reply.error());
  Json envelope{{"success", true}, {"result", std::move(*reply)}};
  if (native_flag) envelope["nativeProposalPromotionEnabled"] = true;
  return envelope;
}

// A session with both gates passed, run from the source-drift check.
core::Result<ProposalGraphState> run_confirmed_session(db::AppDb& db, const ProposalSessionStartInput& input) {
  // Both gates are opened before the walk, and the walk enters at source_drift_check, past
  // resolve_promotion_goal and verify_human_gate. This lets one call reach apply_promotion unless
  // the drift check or a failing node stops it.
  ProposalGraphState state = new_proposal_graph_state(session_id_for(input.proposal_id), input);
  state.human_gate_confirmed = true;
  state.apply_confirmed = true;
  if (auto run = advance_proposal_promotion_state(state, db, ProposalNodeId::source_drift_check); !run) {
    return core::fail(run.error());
  }
  return state;
}

}  // namespace

// Starts at resolve_promotion_goal with both gates closed. compare_draft, suggested_text and
// supervisor_parent_run_id go into the input, but new_proposal_graph_state does not copy them into
// the state. project_path, proposal_relative_path and accept_edit stay unset.
core::Result<Json> start_proposal_promotion_command(db::AppDb& db, std::string_view project_id,
                                                    std::string_view proposal_id, std::string_view promotion_kind,
                                                    const std::optional<Json>& compare_draft,
                                                    const std::optional<Json>& suggested_text,
                                                    const std::optional<std::string>& supervisor_parent_run_id) {
  ProposalSessionStartInput input;
  input.project_id = std::string(project_id);
  input.proposal_id = std::string(proposal_id);
  input.promotion_kind = std::string(promotion_kind);
  input.supervisor_parent_run_id = supervisor_parent_run_id;
  input.compare_draft = compare_draft;
  input.suggested_text = suggested_text;
  ProposalGraphState state = new_proposal_graph_state(session_id_for(input.proposal_id), input);
  if (auto run = advance_proposal_promotion_state(state, db, ProposalNodeId::resolve_promotion_goal); !run) {
    return core::fail(run.error());
  }
  return session_envelope(state, true);
}

// The state comes from the caller rather than from storage, and the last parameter is ignored.
core::Result<Json> resume_proposal_promotion_command(db::AppDb& db, const Json& state_value, std::string_view action,
                                                     std::optional<bool> /*source_drift_detected*/) {
  auto state = read_state(state_value);
  if (!state) return core::fail(state.error());
  std::optional<ProposalNodeId> entry;
  // accept opens both gates and reruns from source_drift_check. retry clears the drift flag and
  // the gates and reruns from the start. dismiss and keep_current set completed, and cancel sets
  // cancelled; none of these three walks the graph.
  if (action == "accept") {
    state->human_gate_confirmed = true;
    state->apply_confirmed = true;
    entry = ProposalNodeId::source_drift_check;
  } else if (action == "dismiss" || action == "keep_current") {
    state->status = ProposalPromotionStatus::completed;
  } else if (action == "retry") {
    // The retry run starts with no drift recorded, so an earlier drift result is not kept.
    state->source_drift_detected = false;
    state->human_gate_confirmed = false;
    state->apply_confirmed = false;
    state->status = ProposalPromotionStatus::running;
    entry = ProposalNodeId::resolve_promotion_goal;
  } else if (action == "cancel") {
    state->status = ProposalPromotionStatus::cancelled;
  } else {
    return core::fail("unknown proposal resume action: " + std::string(action));
  }
  // Only accept and retry set an entry, so only those two actions walk the graph and reach the
  // database.
  if (entry) {
    if (auto run = advance_proposal_promotion_state(*state, db, *entry); !run) return core::fail(run.error());
  }
  return session_envelope(*state, true);
}

// Touches no database: the caller's state is marked cancelled with abort_requested set, and then
// returned.
core::Result<Json> abort_proposal_promotion_command(const Json& state_value) {
  auto state = read_state(state_value);
  if (!state) return core::fail(state.error());
  state->abort_requested = true;
  state->status = ProposalPromotionStatus::cancelled;
  return session_envelope(*state, false);
}

core::Result<Json> complete_chapter_proposal_accept_command(db::AppDb& db, std::string_view project_id,
                                                            std::string_view project_path,
                                                            std::string_view proposal_relative_path,
                                                            const std::optional<std::string>& blocking_reason,
                                                            const std::optional<Json>& accept_edit,
                                                            const std::optional<std::string>& reason) {
  // A malformed reference fails here, before any session state is built.
  auto id = resolve_proposal_locator(proposal_relative_path);
  if (!id) return core::fail(id.error());
  ProposalSessionStartInput input;
  input.project_id = std::string(project_id);
  input.proposal_id = *id;
  input.promotion_kind = "chapter";
  input.blocking_reason = blocking_reason;
  input.project_path = std::string(project_path);
  input.proposal_relative_path = std::string(proposal_relative_path);
  input.promote_reason = reason;
  input.accept_edit = accept_edit;
  // A node failure returns its error, and no envelope is built.
  auto state = run_confirmed_session(db, input);
  if (!state) return core::fail(state.error());
  return session_envelope(*state, true);
}

// The kind is trimmed and must be one of the three tier-1 kinds, e.g. " style " becomes style,
// while chapter is refused here.
core::Result<Json> complete_tier1_proposal_promote_command(db::AppDb& db, std::string_view project_id,
                                                           std::string_view project_path,
                                                           std::string_view proposal_relative_path,
                                                           std::string_view promotion_kind,
                                                           const std::optional<std::string>& reason) {
  const std::string kind = core::trimmed_text(promotion_kind);
  if (kind != "style" && kind != "world" && kind != "metadata") {
    return core::fail("Unsupported tier-1 promotion kind: " + kind);
  }
  auto id = resolve_proposal_locator(proposal_relative_path);
  if (!id) return core::fail(id.error());
  ProposalSessionStartInput input;
  input.project_id = std::string(project_id);
  input.proposal_id = *id;
  input.promotion_kind = kind;
  input.project_path = std::string(project_path);
  input.proposal_relative_path = std::string(proposal_relative_path);
  input.promote_reason = reason;
  auto state = run_confirmed_session(db, input);
  if (!state) return core::fail(state.error());
  // The reply is built directly, without session_envelope, so that a failure to build it returns
  // before the caches below are invalidated.
  auto reply = build_proposal_promotion_reply(*state);
  if (!reply) return core::fail(reply.error());
  // Runs only after both the session and the reply succeed. The chapter accept command above has
  // no such call.
  runtime::invalidate_project_read_caches(project_path);
  return Json{{"success", true}, {"result", std::move(*reply)}, {"nativeProposalPromotionEnabled", true}};
}

}  // namespace talmosk::proposals
