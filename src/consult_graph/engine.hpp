// The consult session engine: the run loop that walks the consult node table
// with core::walk_graph, the execution of one node, the start and resume
// entries and the session result every session operation returns.
//
// The engine never calls a provider. A run stops with a pending provider
// request (`pending_consult_provider`) or structured-output retry
// (`pending_structured_output_retry`) in the state; its caller asks the model
// and resumes at process_provider_output or structured_output_pass with the
// output. A run executes on the calling thread, takes no lock of its own and
// reports progress through that thread's sink (progress.hpp).
//
// Session result: {"ok", "state", "needsProviderRound",
// "needsStructuredOutputRetry", "branch", "performance"}. An operation that
// fails returns only its error text, and the caller keeps the document it
// had, unless it asks for NodeFailure::in_result: then a node that fails
// (a blocked harness, say) gives the session result with `ok` false and
// `error` the node's text, the state as the run left it, so the caller can
// tell a person why.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "consult_compile/session_input.hpp"
#include "consult_graph/state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::consult_graph {

// What a node's failure becomes (see the session result above).
enum class NodeFailure { error, in_result };

// Creates the state (session id "consult-session-" + thread id) and runs it
// from resolve_goal, after the supervisor parent-run check (a trimmed, blank
// id counts as absent).
core::Result<core::Json> start_consult_session(db::AppDb& db, consult_compile::ConsultSessionStartInput input,
                                               NodeFailure on_failure = NodeFailure::error);

// Stores `provider_output` (when given) as the working set's
// lastProviderOutput, clears the pending provider request, clears a pending
// structured-output retry unless the entry is structured_output_pass or
// await_structured_output_retry, and runs from `entry`.
core::Result<core::Json> resume_consult_session(ConsultGraphState state, ConsultNodeId entry,
                                                std::optional<core::Json> provider_output,
                                                NodeFailure on_failure = NodeFailure::error);

// The run loop over `order` from `entry` (the first position when the entry
// is not in the order). A state already completed, failed or cancelled runs
// nothing: only `current_node` is set to the entry.
core::Result<void> advance_consult_session_state(ConsultGraphState& state, std::span<const std::uint8_t> order,
                                                 ConsultNodeId entry);

// One node: its report, a started milestone, its action by the table's kind
// and node, an ok milestone. An error leaves the started milestone alone.
core::Result<void> run_consult_node(ConsultGraphState& state, ConsultNodeId node);

core::Result<core::Json> build_consult_session_result(const ConsultGraphState& state);

// Tool calls of a provider output's `providerToolEnvelope` that still lack a
// result: calls with a string `id` not among the string `callId`s of the
// envelope's `results` (every such call when there are no results).
std::vector<core::Json> collect_unanswered_tool_calls(const core::Json& provider_output);
void collect_tool_result_call_ids(std::span<const core::Json> results, std::set<std::string>& into);
bool is_tool_call_unanswered_in_consult(const std::set<std::string>& ids, const core::Json& call);

// The working set's consultToolRound = {round: provider_round, calls: the
// first four unanswered calls of lastProviderOutput}.
void prepare_consult_tool_round(ConsultGraphState& state);

// After a harness node: a set blocked flag makes the status failed with the
// node's blocked branch and fails with "consult prompt harness blocked" /
// "consult response harness blocked".
core::Result<void> check_consult_harness_block(ConsultNodeId node, ConsultGraphState& state);

// With `maxDiscoveryRounds` exactly the unsigned integer 0 in the precompiled
// turn plan, the continuation becomes final at the current round.
void close_consult_discovery_rounds(ConsultGraphState& state);

}  // namespace talmosk::consult_graph
