/*
 * Builds the consult session port that runs the consult graph in process. Each member that takes a
 * state first turns the state document into a ConsultGraphState. When that fails, resume and
 * read_state answer a failure carrying the reader's text, while merge_run_timings and
 * report_provider_wait simply do nothing. resume maps the entry node name to its node id before
 * the graph runs, and the progress members route reports through the provider module's application
 * sink.
 */
#include "chat/consult_graph_port.hpp"

#include <string>
#include <utility>

#include "consult_graph/chat_turn_start.hpp"
#include "consult_graph/engine.hpp"
#include "consult_graph/nodes.hpp"
#include "consult_graph/progress.hpp"
#include "consult_graph/run_performance.hpp"
#include "consult_graph/state.hpp"
#include "provider/client/retry_policy.hpp"

namespace talmosk::chat {
namespace {

// Adds "invalid consult state: " in front of the reader's error; a readable state passes through
// unchanged.
core::Result<consult_graph::ConsultGraphState> read_graph_state(const core::Json& state) {
  core::Result<consult_graph::ConsultGraphState> read = consult_graph::deserialize_consult_graph_state(state);
  if (!read) return core::fail("invalid consult state: " + read.error());
  return read;
}

}  // namespace

ConsultSessionPort consult_graph_session_port() {
  ConsultSessionPort port;
  port.start_for_chat_turn = [](db::AppDb& db, consult_graph::ChatTurnSessionInputs inputs,
                                provider::ConsultProgressSink sink) {
    return consult_graph::start_consult_session_for_chat_turn(db, std::move(sink), std::move(inputs));
  };
  port.resume = [](const core::Json& state, std::string_view entry_node,
                   const core::Json& provider_output) -> core::Result<core::Json> {
    auto read = read_graph_state(state);
    if (!read) return core::fail(read.error());
    // A name outside the graph's node table fails here, before any graph code runs;
    // NodeFailure::in_result keeps a node's failure inside the session result instead of turning
    // it into an error text.
    const auto entry = consult_graph::consult_node_from_name(entry_node);
    if (!entry) return core::fail("unknown consult resume entry node: " + std::string(entry_node));
    return consult_graph::resume_consult_session(std::move(*read), *entry, provider_output,
                                                  consult_graph::NodeFailure::in_result);
  };
  // Deserializes and then serializes again, so a readable state comes back in the graph's own
  // serialized form.
  port.read_state = [](const core::Json& state) -> core::Result<core::Json> {
    auto read = read_graph_state(state);
    if (!read) return core::fail(read.error());
    return consult_graph::serialize_consult_graph_state(*read);
  };
  port.compile = consult_compile::compile_consult_turn;
  port.merge_run_timings = [](const core::Json& state, core::Json& result) {
    if (auto read = consult_graph::deserialize_consult_graph_state(state)) {
      consult_graph::merge_consult_run_timings(*read, result);
    }
  };
  // The run id is ignored; the same application sink is installed for every run.
  port.install_progress_sink = [](std::string_view) {
    provider::install_consult_progress_sink(provider::application_consult_progress_sink());
  };
  port.report_provider_wait = [](const core::Json& state) {
    auto read = consult_graph::deserialize_consult_graph_state(state);
    if (!read) return;
    consult_graph::emit_consult_node_progress(
        *read, {.detail = "awaiting model response",
                .provider_round = read->provider_round,
                .phase = "provider_wait",
                .status = "waiting",
                .step = "graph_node",
                .node_id = std::string(consult_graph::consult_node_name(consult_graph::ConsultNodeId::await_consult_provider))});
  };
  port.clear_progress_sink = [] { provider::clear_consult_progress_sink(); };
  return port;
}

}  // namespace talmosk::chat
