// What the chat needs of the consult graph and the turn compiler, behind one
// replaceable table of functions.
//
// The consult graph (session start for a chat turn, resume at an entry node,
// its state reader, run timings, progress) and the compiler live in their
// own families; the application installs their functions here once at
// start-up, before the first chat turn. Until it does, every operation that
// answers a value fails with "consult sessions is not available yet.", and the progress
// operations do nothing.
//
// set_consult_session_port is not synchronised with turns in flight: call it
// at start-up (or from a test before its turns run). The getter is safe from
// any thread afterwards.
#pragma once

#include <functional>
#include <string_view>

#include "consult_compile/session_input.hpp"
#include "consult_graph/chat_turn_start.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "provider/client/retry_policy.hpp"

namespace talmosk::chat {

struct ConsultSessionPort {
  // Starts the consult session of a chat turn, its node and status reports
  // going to `sink` from the first node on (each carries the turn's run id);
  // answers the session result {ok, state, needsProviderRound, ...}, with
  // `ok` false and `error` when a node stopped the session (a check that
  // blocked), so the state tells why.
  std::function<core::Result<core::Json>(db::AppDb&, consult_graph::ChatTurnSessionInputs,
                                         provider::ConsultProgressSink sink)>
      start_for_chat_turn;
  // Resumes a state at an entry node ("process_provider_output" or
  // "structured_output_pass") with a provider output document; answers the
  // session result, a node's failure included as for the start.
  std::function<core::Result<core::Json>(const core::Json& state, std::string_view entry_node,
                                         const core::Json& provider_output)>
      resume;
  // Checks a consult state document; the error is the state reader's text.
  std::function<core::Result<core::Json>(const core::Json& state)> read_state;
  // Compiles a turn when the chat-turn document carries no precompile.
  std::function<core::Result<core::Json>(const consult_compile::ConsultSessionStartInput&, std::string_view run_id)>
      compile;
  // Sets the finished result's `performance` from the state's run timings.
  std::function<void(const core::Json& state, core::Json& result)> merge_run_timings;
  // Progress of the turn's run: installed before the first provider round,
  // one report per later provider round (node await_consult_provider,
  // waiting for the model), cleared at the end.
  std::function<void(std::string_view run_id)> install_progress_sink;
  std::function<void(const core::Json& state)> report_provider_wait;
  std::function<void()> clear_progress_sink;
};

// Replaces the port; a member left empty keeps its not-available default.
void set_consult_session_port(ConsultSessionPort port);

// The port in force, every member callable.
const ConsultSessionPort& consult_session_port();

}  // namespace talmosk::chat
