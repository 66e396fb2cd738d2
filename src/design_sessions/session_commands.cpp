#include <optional>
#include <string>
#include <utility>

#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "db/design_sessions.hpp"
#include "db/supervisor_runs.hpp"
#include "design_sessions/commands.hpp"
#include "design_sessions/production_run.hpp"
#include "design_sessions/reply_envelope.hpp"
#include "design_sessions/start_checks.hpp"
#include "production_graph/act_provider/production_resume.hpp"
#include "production_graph/orchestrator/production_finalize.hpp"
#include "production_graph/orchestrator/production_progress.hpp"
#include "production_graph/orchestrator/production_session.hpp"

namespace talmosk::design_sessions {
namespace {

using core::Json;
namespace pg = production_graph;

const Json* present(const std::optional<Json>& value) { return value ? &*value : nullptr; }

// The resume command that goes on with a run cut short (the studio stopped
// while it ran) from what its session stored.
constexpr std::string_view kContinueStoredRun = "continue";

// Names the new session on its supervisor hand-off, so the page can find a
// run that was cut short again after a restart.
core::Result<void> link_supervisor_child(db::AppDb& db, const Json* production_act_request,
                                         std::string_view session_id) {
  const Json* request = production_act_request ? core::find_key(*production_act_request, "request") : nullptr;
  const std::string parent = request != nullptr ? core::trimmed_string_at(*request, "supervisorParentRunId") : "";
  if (parent.empty()) return {};
  auto lock = db.lock();
  if (!lock) return core::fail(lock.error());
  return db::attach_supervisor_child_run(lock->connection(), parent, session_id);
}

// The run and its two completion steps, on the session result of a start or resume.
core::Result<Json> drive_session(Json session_result, const Json* production_act_request, db::AppDb& db) {
  const bool production = is_production_act_request(production_act_request);
  auto ran = run_design_session_production(std::move(session_result), production_act_request,
                                           pg::event_bus_progress_sink(), db);
  if (!ran) return core::fail(ran.error());
  auto persisted = persist_design_session_result(std::move(*ran), db, production);
  if (!persisted) return core::fail(persisted.error());
  if (auto mirrored = verify_production_state_mirror(*persisted, production); !mirrored) {
    return core::fail(mirrored.error());
  }
  return enveloped(std::move(*persisted));
}

}  // namespace

core::Result<Json> get_design_session_command(db::AppDb& db, std::string_view session_id) {
  const std::string id = core::trimmed_text(session_id);
  if (id.empty()) return core::fail("sessionId is required.");
  return enveloped(db::get_design_session_row(db, id));
}

core::Result<Json> list_design_session_checkpoints_command(db::AppDb& db, std::string_view session_id) {
  const std::string id = core::trimmed_text(session_id);
  if (id.empty()) return core::fail("sessionId is required.");
  return enveloped(db::list_design_session_checkpoints(db, id));
}

core::Result<Json> start_design_session_command(
    db::AppDb& db, std::string_view project_id, std::string_view entry_surface,
    std::vector<std::string> scope_chapter_ids, std::optional<std::vector<std::string>> anchor_ids,
    std::optional<std::string> goal_aim, std::optional<std::string> baseline_proposal_id,
    std::optional<std::vector<std::string>> target_chapter_ids, std::optional<std::int64_t> max_auto_repropose,
    const std::optional<Json>& legacy_act_revise_request, const std::optional<Json>& production_act_request) {
  std::string project = core::trimmed_text(project_id);
  if (project.empty()) return core::fail("projectId is required.");
  if (scope_chapter_ids.empty()) return core::fail("scopeChapterIds is required.");
  std::string surface = core::trimmed_text(entry_surface);
  if (surface.empty()) return core::fail("entrySurface is required.");
  if (auto checked = db::check_design_session_entry_surface(surface); !checked) return core::fail(checked.error());
  const Json* act_request = present(production_act_request);
  if (auto checked = check_production_act_supervisor_parent(db, act_request); !checked) {
    return core::fail(checked.error());
  }
  if (auto checked = check_legacy_act_revise_request(present(legacy_act_revise_request)); !checked) {
    return core::fail(checked.error());
  }
  DesignSessionStartOptions options =
      build_design_session_start_options(surface, std::move(scope_chapter_ids),
                                         target_chapter_ids ? &*target_chapter_ids : nullptr, max_auto_repropose,
                                         act_request);
  if (!options.production) return retired_design_goal_session_error();
  if (auto enabled = require_native_provider_http(db); !enabled) return core::fail(enabled.error());

  // The id is chosen here so that the run lock is held before the session is
  // first stored: a resume of the same session waits for this run. The
  // hand-off names it before the graph starts, so a run killed at any point
  // can be found again.
  const std::string session_id = core::new_uuid_v4();
  auto run_lock = pg::ProductionSessionLock::acquire(db, session_id);
  if (!run_lock) return core::fail(run_lock.error());
  if (auto linked = link_supervisor_child(db, act_request, session_id); !linked) return core::fail(linked.error());

  pg::DesignSessionStartRequest start;
  start.session_id = session_id;
  start.project_id = std::move(project);
  start.entry_surface = std::move(surface);
  start.scope_chapter_ids = std::move(options.scope_chapter_ids);
  start.anchor_ids = anchor_ids.value_or(std::vector<std::string>{});
  start.target_chapter_ids = target_chapter_ids.value_or(std::vector<std::string>{});
  start.goal_aim = std::move(goal_aim);
  start.baseline_proposal_id = std::move(baseline_proposal_id);
  start.max_auto_repropose = max_auto_repropose;
  start.production_act_request = *act_request;
  auto started = pg::start_production_design_session_with_progress(pg::event_bus_progress_sink(), db, start);
  if (!started) return core::fail(started.error());
  return drive_session(std::move(*started), act_request, db);
}

core::Result<Json> resume_design_session_command(db::AppDb& db, std::string_view session_id, const Json& command) {
  const std::string id = core::trimmed_text(session_id);
  if (id.empty()) return core::fail("sessionId is required.");
  const bool continue_stored_run = core::string_at(command, "type") == kContinueStoredRun;
  // A continue waits for a run of this session still going and holds the run
  // lock to its end; so does a command that runs an interrupted session again.
  // One the session's status refuses is refused at once, as before.
  std::optional<pg::ProductionSessionLock> run_lock;
  const auto hold_run_lock = [&]() -> core::Result<void> {
    auto acquired = pg::ProductionSessionLock::acquire(db, id);
    if (!acquired) return core::fail(acquired.error());
    run_lock.emplace(std::move(*acquired));
    return {};
  };
  if (continue_stored_run) {
    if (auto held = hold_run_lock(); !held) return core::fail(held.error());
  }
  auto row = db::get_design_session_row(db, id);
  if (!row) return core::fail(row.error());
  // The request as stored before the resume: the run reads its task and settings.
  const Json* state = core::find_key(*row, "state");
  const Json* stored_request = state != nullptr ? core::find_key(*state, "productionActRequest") : nullptr;
  const std::optional<Json> act_request =
      stored_request != nullptr ? std::optional<Json>(*stored_request) : std::nullopt;
  if (!continue_stored_run && state != nullptr && core::string_at(*state, "status") == "interrupted") {
    if (auto held = hold_run_lock(); !held) return core::fail(held.error());
  }
  // A session an accept, keep or cancel ended (its request released) answers as it stands.
  if (continue_stored_run && state != nullptr && !is_production_act_request(present(act_request))) {
    return enveloped(Json{{"ok", core::string_at(*state, "status") != "failed"}, {"state", *state}});
  }
  if (!is_production_act_request(present(act_request))) return retired_design_goal_session_error();
  if (auto enabled = require_native_provider_http(db); !enabled) return core::fail(enabled.error());
  if (continue_stored_run) {
    // The nodes the walk runs before the run's provider waits report too.
    const pg::ScopedProductionProgressSink installed(pg::event_bus_progress_sink());
    auto stored = pg::resume_stored_production_session(db, id);
    if (!stored) return core::fail(stored.error());
    return drive_session(std::move(*stored), present(act_request), db);
  }
  // A cancel of a running session only stops the run in flight (or ends a
  // session no run drives); it never drives the session itself.
  const bool stops_running = core::string_at(command, "type") == "cancel" && state != nullptr &&
                             core::string_at(*state, "status") == "running";
  auto resumed = pg::resume_production_design_session_with_progress(pg::event_bus_progress_sink(), db, id, command);
  if (!resumed) return core::fail(resumed.error());
  if (stops_running) return enveloped(std::move(*resumed));
  return drive_session(std::move(*resumed), present(act_request), db);
}

}  // namespace talmosk::design_sessions
