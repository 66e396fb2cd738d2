/*
 * Both commands trim and require the session id, then confirm that the stored session is a
 * production session with the provider path on, and only then change anything. The invalidation
 * reads the stored state and leaves ended sessions alone. For the rest it starts the project
 * read-cache invalidation in the background, raises the process-wide generation from the stored
 * one, clears the compiled caches and saves the state carrying the raised generation.
 */
#include "design_sessions/compile_invalidation.hpp"

#include <optional>
#include <string>

#include "core/unicode.hpp"
#include "db/design_sessions.hpp"
#include "design_sessions/commands.hpp"
#include "design_sessions/reply_envelope.hpp"
#include "design_sessions/start_checks.hpp"
#include "production_graph/orchestrator/production_persistence.hpp"
#include "production_graph/orchestrator/production_plans.hpp"
#include "production_graph/orchestrator/production_session.hpp"
#include "production_graph/state/production_state.hpp"
#include "runtime/worker_calls.hpp"

namespace talmosk::design_sessions {
namespace {

using core::Json;
namespace pg = production_graph;

// Both commands serve production sessions only: the stored request's task
// must be "translate" or "revise" (an unknown id has none), and the
// in-process provider path must be on.
core::Result<void> check_production_session(db::AppDb& db, const std::string& session_id) {
  auto row = db::get_design_session_row(db, session_id);
  // A failed row read answers the store's own text before anything is judged.
  if (!row) return core::fail(row.error());
  const Json* state = core::find_key(*row, "state");
  // When the row has no state, `request` is nullptr and the session is refused with the retired
  // text, so an unknown id never reaches the provider check.
  const Json* request = state != nullptr ? core::find_key(*state, "productionActRequest") : nullptr;
  if (!is_production_act_request(request)) return core::fail(std::string(kRetiredDesignGoalSessionText));
  return require_native_provider_http(db);
}

}  // namespace

core::Result<bool> invalidate_design_session_compile(db::AppDb& db, std::string_view session_id) {
  const std::string id = core::trimmed_text(session_id);
  // A blank id answers false rather than an error; the command below refuses a blank id before it
  // gets here.
  if (id.empty()) return false;
  auto row = db::get_design_session_row(db, id);
  if (!row) return core::fail(row.error());
  const Json* document = core::find_key(*row, "state");
  // A null `state` is what the store answers for an unknown id.
  if (document == nullptr || document->is_null()) return core::fail("Design session not found: " + id);
  auto state = pg::parse_production_graph_state(*document);
  if (!state) return core::fail("Design session state is not production graph state.");
  if (state->status == pg::ProductionStatus::completed || state->status == pg::ProductionStatus::cancelled) {
    return false;
  }
  // The background invalidation starts only when the state names a project path, and before the
  // generation is raised or anything is saved.
  if (const auto project_path = pg::production_state_project_path(*state)) {
    runtime::spawn_invalidate_project_read_caches(*project_path);
  }
  // The raise starts from the stored generation, and the value it answers is the one written into
  // the state below.
  auto current = pg::read_compile_graph_invalidation_generation(db, id);
  if (!current) return core::fail(current.error());
  const std::uint32_t raised = pg::raise_compile_graph_invalidation_generation(id, *current);
  pg::invalidate_production_compile_caches(*state);
  // The generation is set after the caches are cleared and before the save, so one persisted
  // document carries both changes.
  state->compile_graph_invalidation_generation = raised;
  if (auto saved = pg::persist_production_graph_state(db, *state); !saved) return core::fail(saved.error());
  return true;
}

core::Result<Json> invalidate_design_session_compile_command(db::AppDb& db, std::string_view session_id) {
  const std::string id = core::trimmed_text(session_id);
  if (id.empty()) return core::fail("sessionId is required.");
  if (auto checked = check_production_session(db, id); !checked) return core::fail(checked.error());
  auto invalidated = invalidate_design_session_compile(db, id);
  if (!invalidated) return core::fail(invalidated.error());
  // `ok` is false only for a completed or cancelled session; every other outcome either saved the
  // state or failed.
  return enveloped(Json{{"ok", *invalidated}});
}

core::Result<Json> teardown_design_session_on_accept_command(db::AppDb& db, std::string_view session_id,
                                                             std::string_view proposal_id) {
  const std::string id = core::trimmed_text(session_id);
  if (id.empty()) return core::fail("sessionId is required.");
  const std::string proposal = core::trimmed_text(proposal_id);
  if (proposal.empty()) return core::fail("proposalId is required.");
  if (auto checked = check_production_session(db, id); !checked) return core::fail(checked.error());
  // The accept path's result, success or error text, is enveloped unchanged.
  return enveloped(pg::resume_design_session_with_accept(db, id, proposal));
}

}  // namespace talmosk::design_sessions
