/*
 * Starts and resumes production design sessions kept in design session rows. A start checks the
 * supervisor parent run, then creates, saves and walks a new state from resolve_goal. A resume
 * loads the state, checks compile invalidation and validates the command. Accept, keep_current and
 * cancel end the session: working data is stripped, the state saved and its checkpoints deleted.
 * The other kinds set the state running, bump the iteration, save and walk again. A cancel of a
 * running session goes into a process-wide, mutex-guarded set and aborts the chapter run;
 * take_design_session_cancel_request and end_cancelled_design_session expose that set and the
 * ending to other callers.
 */
#include "production_graph/orchestrator/production_session.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/unicode.hpp"
#include "db/design_sessions.hpp"
#include "production_graph/orchestrator/production_finalize.hpp"
#include "production_graph/orchestrator/production_persistence.hpp"
#include "production_graph/orchestrator/production_plans.hpp"
#include "production_graph/orchestrator/production_run.hpp"
#include "provider/egress/egress_scan_inputs.hpp"
#include "runtime/chapter_abort_registry.hpp"

namespace talmosk::production_graph {
namespace {

using core::Json;

// The enum is found by casting an index into kResumeTypes, so both must list the kinds in the same
// order.
enum class ResumeKind : std::uint8_t { accept, keep_current, cancel, dismiss, add_anchor_note, retry };
constexpr std::array<std::string_view, 6> kResumeTypes{"accept",  "keep_current",    "cancel",
                                                       "dismiss", "add_anchor_note", "retry"};

// A text member, trimmed; none when missing, not a string or blank.
std::optional<std::string> trimmed_text(const Json& command, std::string_view key) {
  std::string text = core::trimmed_string_at(command, key);
  if (text.empty()) return std::nullopt;
  return text;
}

// These kinds end the session instead of walking the graph again.
bool is_terminal(ResumeKind kind) {
  return kind == ResumeKind::accept || kind == ResumeKind::keep_current || kind == ResumeKind::cancel;
}

ProductionQualitySignal warning_signal(std::string source, std::string message) {
  ProductionQualitySignal signal;
  signal.source = std::move(source);
  signal.severity = ProductionQualityState::Warning;
  signal.message = std::move(message);
  return signal;
}

// The session's stored state, read as a production state.
core::Result<ProductionGraphState> load_session_state(db::AppDb& db, const std::string& id) {
  auto row = db::get_design_session_row(db, id);
  if (!row) return core::fail(row.error());
  const Json* raw = core::find_key(*row, "state");
  // A row whose state is missing or null is reported as a session that does not exist.
  if (!raw || raw->is_null()) return core::fail("Design session not found: " + id);
  auto state = parse_production_graph_state(*raw);
  if (!state) return core::fail("Design session state is not production graph state.");
  return std::move(*state);
}

// Sessions whose running run a cancel command has stopped.
class CancelRequests {
 public:
  void add(const std::string& session_id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ids_.insert(session_id);
  }
  // Erasing answers whether the id was present, so each filed request is taken only once.
  bool take(std::string_view session_id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ids_.erase(std::string(session_id)) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> ids_;
};

CancelRequests& cancel_requests() {
  // A function-local static gives one set per process, built on first use.
  static CancelRequests requests;
  return requests;
}

core::Result<Json> end_session(db::AppDb& db, ProductionGraphState& state) {
  // Working data is stripped before the save, and checkpoints are deleted only after the save
  // succeeds.
  release_production_working_data(state);
  if (auto saved = persist_production_graph_state(db, state); !saved) return core::fail(saved.error());
  if (auto deleted = db::delete_design_session_checkpoints(db, state.session_id); !deleted) {
    return core::fail(deleted.error());
  }
  return save_production_graph_result(state, true, std::nullopt);
}

}  // namespace

core::Result<Json> start_production_design_session(db::AppDb& db, const DesignSessionStartRequest& request) {
  const Json* inner = core::find_key(request.production_act_request, "request");
  const Json* settings = inner ? core::find_key(*inner, "settings") : nullptr;
  const std::string parent_run = inner ? core::trimmed_string_at(*inner, "supervisorParentRunId") : std::string();
  // The parent run is checked before any state exists, so a rejected start leaves nothing stored.
  if (auto checked = provider::require_known_supervisor_parent_run(db, settings, parent_run); !checked) {
    return core::fail(checked.error());
  }
  auto state = new_production_graph_state(request);
  if (!state) return core::fail(state.error());
  // The new state is saved before the walk, so the session row exists even when the walk fails.
  if (auto saved = persist_production_graph_state(db, *state); !saved) return core::fail(saved.error());
  if (auto ran = run_production_graph(db, *state, ProductionNodeId::resolve_goal); !ran) return core::fail(ran.error());
  return build_production_session_result(*state);
}

core::Result<Json> start_production_design_session_with_progress(ProductionProgressSink sink, db::AppDb& db,
                                                                  const DesignSessionStartRequest& request) {
  // The sink stays installed until the call returns, then the previous sink is restored.
  const ScopedProductionProgressSink installed(std::move(sink));
  return start_production_design_session(db, request);
}

core::Result<Json> apply_design_session_resume_command(db::AppDb& db, std::string_view session_id,
                                                       const Json& command) {
  const std::string id(core::trim_white_space(session_id));
  if (id.empty()) return core::fail("sessionId is required.");
  auto loaded = load_session_state(db, id);
  if (!loaded) return core::fail(loaded.error());
  ProductionGraphState& state = *loaded;
  // Invalidation is applied before the command is checked, so even a rejected command works on the
  // updated state.
  if (auto checked = apply_compile_graph_invalidation(db, state); !checked) return core::fail(checked.error());

  const auto type = core::string_at(command, "type");
  if (!type) return core::fail("Resume command type is required.");
  const auto found = std::find(kResumeTypes.begin(), kResumeTypes.end(), *type);
  if (found == kResumeTypes.end()) return core::fail("Unsupported resume command type: " + *type);
  const auto kind = static_cast<ResumeKind>(found - kResumeTypes.begin());
  const auto proposal_id = trimmed_text(command, "proposalId");
  const auto note = trimmed_text(command, "note");
  // accept, keep_current and dismiss need a proposalId; cancel, retry and add_anchor_note do not.
  if ((kind == ResumeKind::accept || kind == ResumeKind::keep_current || kind == ResumeKind::dismiss) &&
      !proposal_id) {
    return core::fail("Resume command proposalId is required.");
  }
  if (kind == ResumeKind::add_anchor_note && !note) return core::fail("add_anchor_note requires a non-empty note.");
  if (kind == ResumeKind::cancel && state.status == ProductionStatus::running) {
    // The request is filed before the abort so that the run sees both.
    cancel_requests().add(id);
    // When a run is in flight and the abort finds it, the current state comes back unsaved and the
    // filed request is left for that run.
    if (runtime::abort_running_chapter_production(production_session_run_id(state.source_document))) {
      return build_production_session_result(state);
    }
    // No run of it is in flight here: it is ended below.
    (void)cancel_requests().take(id);
  }
  const bool stops_running = kind == ResumeKind::cancel && state.status == ProductionStatus::running;
  // Apart from that cancel, only interrupted sessions accept a command: a cancel on a completed
  // session fails with status=completed.
  if (state.status != ProductionStatus::interrupted && !stops_running) {
    return core::fail("Design session " + id + " is not interrupted (status=" +
                      std::string(production_status_name(state.status)) + ").");
  }

  // Every kind clears the interruption, even a kind that resumes the walk.
  state.interruption.reset();
  switch (kind) {
    case ResumeKind::accept:
    case ResumeKind::keep_current:
      state.status = ProductionStatus::completed;
      break;
    case ResumeKind::cancel:
      state.status = ProductionStatus::cancelled;
      break;
    case ResumeKind::dismiss:
      if (note) state.quality_signals.push_back(warning_signal("compare", *note));
      break;
    case ResumeKind::add_anchor_note: {
      const auto anchor = trimmed_text(command, "anchorId");
      auto& anchors = state.goal.anchor_ids;
      // The anchor is added only when given and not already listed; the note is recorded either
      // way.
      if (anchor && std::find(anchors.begin(), anchors.end(), *anchor) == anchors.end()) anchors.push_back(*anchor);
      state.quality_signals.push_back(warning_signal("user_note", *note));
      break;
    }
    case ResumeKind::retry: {
      const Json* max = core::find_key(command, "maxAutoRepropose");
      if (max && max->is_number_unsigned()) {
        // Only the low 32 bits are kept, so 4294967297 becomes 1; negative and non-integer values
        // leave the limit unchanged.
        state.max_auto_repropose = static_cast<std::uint32_t>(max->get<std::uint64_t>() & 0xFFFFFFFFULL);
      } else if (max && max->is_number_integer() && max->get<std::int64_t>() >= 0) {
        state.max_auto_repropose = static_cast<std::uint32_t>(max->get<std::int64_t>() & 0xFFFFFFFFLL);
      }
      const auto override_text = trimmed_text(command, "reviseDraftOverride");
      if (override_text && state.production_act_request && state.production_act_request->request.is_object()) {
        state.production_act_request->request["draftText"] = *override_text;
      }
      break;
    }
  }
  if (is_terminal(kind)) return end_session(db, state);

  state.status = ProductionStatus::running;
  // The iteration counter saturates at its maximum, and the state is saved as running before the
  // walk starts.
  if (state.iteration != std::numeric_limits<std::uint32_t>::max()) ++state.iteration;
  if (auto saved = persist_production_graph_state(db, state); !saved) return core::fail(saved.error());
  const ProductionNodeId start =
      kind == ResumeKind::dismiss ? ProductionNodeId::resolve_goal : ProductionNodeId::compile_design;
  if (auto ran = run_production_graph(db, state, start); !ran) return core::fail(ran.error());
  return build_production_session_result(state);
}

core::Result<Json> resume_production_design_session_with_progress(ProductionProgressSink sink, db::AppDb& db,
                                                                  std::string_view session_id, const Json& command) {
  const ScopedProductionProgressSink installed(std::move(sink));
  return apply_design_session_resume_command(db, session_id, command);
}

bool take_design_session_cancel_request(std::string_view session_id) { return cancel_requests().take(session_id); }

core::Result<Json> end_cancelled_design_session(db::AppDb& db, std::string_view session_id) {
  auto loaded = load_session_state(db, std::string(session_id));
  if (!loaded) return core::fail(loaded.error());
  ProductionGraphState& state = *loaded;
  // Only running or interrupted sessions are ended, as cancelled. The stored document of any other
  // status comes back unchanged.
  if (state.status == ProductionStatus::running || state.status == ProductionStatus::interrupted) {
    state.status = ProductionStatus::cancelled;
    state.interruption.reset();
    auto ended = end_session(db, state);
    if (!ended) return core::fail(ended.error());
    // The ended result's "state" member is returned when it exists; otherwise the loaded state's
    // source document is returned.
    if (const Json* document = core::find_key(*ended, "state")) return *document;
  }
  return state.source_document;
}

core::Result<Json> resume_design_session_with_accept(db::AppDb& db, std::string_view session_id,
                                                     std::string_view proposal_id) {
  auto row = db::get_design_session_row(db, session_id);
  if (!row) return core::fail(row.error());
  const Json* raw = core::find_key(*row, "state");
  if (!raw || raw->is_null()) return core::fail("Design session not found: " + std::string(session_id));
  const auto status = core::string_at(*raw, "status");
  // An interrupted session is accepted through the full resume command, so a blank proposal id
  // fails there.
  if (status == "interrupted") {
    const Json command{{"type", "accept"}, {"proposalId", std::string(proposal_id)}};
    if (auto applied = apply_design_session_resume_command(db, session_id, command); !applied) {
      return core::fail(applied.error());
    }
    return Json{{"ok", true}};
  }
  // Already-ended sessions answer ok without writing anything.
  if (status == "completed" || status == "cancelled") return Json{{"ok", true}};
  auto state = parse_production_graph_state(*raw);
  if (!state) return core::fail("Design session state is not production graph state.");
  // Any other status keeps its status; only working data is stripped, the state saved and its
  // checkpoints deleted.
  release_production_working_data(*state);
  if (auto saved = persist_production_graph_state(db, *state); !saved) return core::fail(saved.error());
  if (auto deleted = db::delete_design_session_checkpoints(db, state->session_id); !deleted) {
    return core::fail(deleted.error());
  }
  return Json{{"ok", true}};
}

void release_production_working_data(ProductionGraphState& state) {
  // Clears the per-run data, pending provider flags, hashes and the loop mirror; status, ids, goal
  // and iteration are not touched.
  state.act.reset();
  state.pending_production_act_provider.reset();
  state.pending_production_retrieve_provider.reset();
  state.design_compile.reset();
  state.production_loop_run_options.reset();
  state.production_feedback.reset();
  state.production_draft_baseline.reset();
  state.production_act_request.reset();
  state.interruption.reset();
  state.harness_review.reset();
  state.pending_provider = false;
  state.pending_retrieve = false;
  state.gsw_picked_ids.clear();
  state.pending_design_gold_sample_strings.clear();
  state.retrieved_context_blocks.clear();
  state.quality_signals.clear();
  state.style_authority_hash.reset();
  state.project_metadata_hash.reset();
  state.world_bible_hash.reset();
  state.compile_authority_hash.reset();
  state.production_loop = ProductionLoopMirrorState{};
}

}  // namespace talmosk::production_graph
