// The production run of a design session: after the graph start or resume
// answered, the run drives the graph's provider waits in process. A retrieve
// wait takes at most eight rounds, each one provider request through the one
// provider entry, handed to the retrieve finalize; an act wait goes to the act
// provider pass, at most twice (first without progress events, then with
// them). Every finalize saves the session and the retrieve finalize writes its
// "production-retrieve-provider-finalize" checkpoint, so a run that stops
// half-way leaves the session as its last finalize saved it.
//
// The two completion steps follow: the proposal save once more on the final
// state (kept only when it saved one), and the check that the node table and
// the final state are the production graph's.
//
// Runs on the caller's thread and blocks it for the provider calls. The
// progress sink is installed on that thread for the run and removed on every
// way out. Provider keys are attached to a copy of the settings for each round
// and dropped with its request.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "production_graph/orchestrator/production_progress.hpp"
#include "provider/client/http_client.hpp"

namespace talmosk::design_sessions {

inline constexpr std::size_t kRetrieveRoundLimit = 8;
inline constexpr double kRetrieveRoundTemperature = 0.2;
inline constexpr std::uint32_t kRetrieveRoundMaxOutputTokens = 8192;

// The sampling of a retrieve round from the prepared settings: `temperature`
// any JSON number, else 0.2; `maxOutputTokens` a JSON integer from 0 to
// 4294967295, else 8192.
struct RetrieveRoundSampling {
  double temperature = kRetrieveRoundTemperature;
  std::uint32_t max_output_tokens = kRetrieveRoundMaxOutputTokens;
};
RetrieveRoundSampling read_retrieve_round_sampling(const core::Json& settings);

// The run id of a retrieve round: `productionRetrieve.runId` when it is a
// non-empty string (blank text included), else "<sessionId>:retrieve-provider".
std::string retrieve_round_run_id(const core::Json& production_retrieve, std::string_view session_id);

// The outcome of one retrieve round: the finalize's session result to go on
// with, or the failed-round result that ends the retrieve stage.
struct RetrieveRoundOutcome {
  core::Json value;
  bool ends_stage = false;
};

// One retrieve round of a session result that waits for one: the provider
// request, then the retrieve finalize with the reply's output (or the fallback
// output when the round failed and host-retrieved blocks exist). A round
// whose abort flag was set ends the session as cancelled and ends the stage
// with {ok: false, error: "Design production cancelled.", state}.
core::Result<RetrieveRoundOutcome> run_design_session_retrieve_round(const core::Json& current, db::AppDb& db,
                                                                     const provider::AbortFlag& abort);

// The run. `production_act_request` is the start's request, or the stored
// state's request before a resume; only a "translate" or "revise" task makes a
// production run, any other run answers the session result unchanged. The
// answer is the latest session result, or {ok: false, error, state} when a
// retrieve round failed with nothing to fall back on.
core::Result<core::Json> run_design_session_production(core::Json session_result,
                                                       const core::Json* production_act_request,
                                                       const production_graph::ProductionProgressSink& progress,
                                                       db::AppDb& db);

// First completion step: runs the proposal save on the final state and keeps
// the state it leaves (saved to the session row) only when it saved one.
core::Result<core::Json> persist_design_session_result(core::Json value, db::AppDb& db, bool production);

// Second completion step: every node of the production node table other than
// interrupt_compare must run in process, and a final state must read as a
// production state (a session that a resume ended, its working data released
// with its production request, passes as it is).
core::Result<void> verify_production_state_mirror(const core::Json& value, bool production);

}  // namespace talmosk::design_sessions
