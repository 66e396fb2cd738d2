// Starting and resuming a production design session: the new session's
// state is checked against its supervisor parent run, saved and run from the
// start of the default plan; an interrupted session takes one resume command
// (accept, keep_current, cancel end it; dismiss, add_anchor_note, retry run
// it again); the teardown after an accepted proposal releases its working
// data. Each answers the session result of the state after the run.
//
// Everything runs on the caller's thread; the "with progress" forms install
// the progress sink on that thread for the length of the call.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "production_graph/orchestrator/production_progress.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

// Checks the parent run, builds and saves the state, runs it from
// resolve_goal and answers the session result.
core::Result<core::Json> start_production_design_session(db::AppDb& db, const DesignSessionStartRequest& request);
core::Result<core::Json> start_production_design_session_with_progress(ProductionProgressSink sink, db::AppDb& db,
                                                                       const DesignSessionStartRequest& request);

// Applies one resume command to an interrupted session (see the header). A
// cancel also stops a running session: when its run is in flight here the
// run's abort flag is set and the run ends the session as cancelled once its
// provider call returns; otherwise the session is ended at once.
core::Result<core::Json> apply_design_session_resume_command(db::AppDb& db, std::string_view session_id,
                                                             const core::Json& command);
core::Result<core::Json> resume_production_design_session_with_progress(ProductionProgressSink sink, db::AppDb& db,
                                                                        std::string_view session_id,
                                                                        const core::Json& command);

// Ends a session whose run was stopped: a running or interrupted session is
// stored as cancelled with its working data released; a session that has
// already ended keeps its status. Answers the stored state document.
core::Result<core::Json> end_cancelled_design_session(db::AppDb& db, std::string_view session_id);

// True once for a session whose running run a cancel command stopped; the
// run that sees its abort takes the request and ends the session as
// cancelled. An abort without a request (a batch stop) leaves the session
// resumable. Any thread.
bool take_design_session_cancel_request(std::string_view session_id);

// The teardown after the session's proposal was accepted: an interrupted
// session takes an accept; a completed or cancelled one is left alone; any
// other releases its working data with its status kept. {"ok": true}.
core::Result<core::Json> resume_design_session_with_accept(db::AppDb& db, std::string_view session_id,
                                                           std::string_view proposal_id);

// Resets the session's working data; identity, status, goal, draft,
// counters, proposal ids and trace stay.
void release_production_working_data(ProductionGraphState& state);

}  // namespace talmosk::production_graph
