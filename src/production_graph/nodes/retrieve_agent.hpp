// The retrieve agent: a short tool-using conversation in which a provider
// reads the project through seven read tools before the act.
//
// The retrieve_context node stores the agent's first pending request
// (`build_pending_retrieve_provider_state`); the provider round outside the
// graph sends its continuation and hands each reply to
// `finalize_production_retrieve_agent_round`, which runs at most three of the
// reply's calls to the seven tools, turns every execution of the
// conversation into context blocks, and either stores the next pending
// request or ends the agent (no calls left, a fourth round, more than 79,999
// tool characters, or the fake provider).
//
// Builders are pure. A round reads project files and runs its calls on up
// to three threads of the read tools' own runner, each on its own copy of
// the batch input; the state belongs to the caller's thread. Nothing here
// stores a provider key: the continuation holds messages, tool executions
// and the tool envelope only.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

inline constexpr std::size_t kRetrieveAgentCallsPerRound = 3;
inline constexpr std::uint64_t kRetrieveAgentLastContinuingRound = 3;
inline constexpr std::uint64_t kRetrieveAgentCharBudget = 79999;

// True exactly for read_chapter, search_corpus, read_style_section,
// read_world_summary, read_world_entries, read_glossary_slice and
// read_memory_summary (exact, case-sensitive).
bool is_production_retrieve_tool(std::string_view name);

// {version "tal-mosk.tools.v1", transportMode "native", definitions [],
// calls [], results []}.
core::Json new_retrieve_tool_envelope();

// The opening continuation: the system and user messages for the pass, no
// executions, 0 characters, a new envelope, round 0, provider "none".
core::Json build_retrieve_agent_continuation(const ProductionGraphState& state, std::uint8_t pass);

// {runId, reproposePass, nativeHostNode: true, continuation}. The run id is
// trace.runId when the trace has one (even empty), else
// "<sessionId>:retrieve:<pass>".
core::Json build_pending_retrieve_provider_state(const ProductionGraphState& state, std::uint8_t pass);

// From `from` on, the index of the next call whose transport is "native" and
// that is still unanswered (a text `id` not among `answered`, the consult
// graph's rule); none when there is none.
std::optional<std::size_t> next_unanswered_native_call(const std::vector<core::Json>& calls,
                                                       const std::set<std::string>& answered, std::size_t from);

// Keeps, in order, the tool definitions whose `name` is a retrieve tool.
void keep_retrieve_agent_tools(std::vector<core::Json>& definitions);

// The read-tool batch calls {id, name, args} of provider calls (`id` and
// `name` null when missing, `args` {} when missing).
std::vector<core::Json> build_agent_read_tool_calls(const std::vector<core::Json>& calls);

struct RetrieveAgentRoundOutcome {
  std::vector<core::Json> blocks;
  std::string detail;
  std::optional<core::Json> pending;  // the next pending request; none when the agent is done
  bool another_round() const { return pending.has_value(); }
};

// One round on a read-only state. Errors: "production retrieve finalize
// missing pending provider state", "production retrieve agent loop missing
// projectPath", a project read's text.
core::Result<RetrieveAgentRoundOutcome> run_retrieve_agent_loop(const ProductionGraphState& state,
                                                                const core::Json& provider_output, std::uint8_t pass);

// Runs a round and applies it: blocks (replacing them on pass 0, merged in
// otherwise, then compacted), the pending request and flags, the two
// retrieve_context milestones. Answers whether another round follows. On
// error only the started milestone is added.
core::Result<bool> finalize_production_retrieve_agent_round(ProductionGraphState& state,
                                                            const core::Json& provider_output, std::uint8_t pass);


}  // namespace talmosk::production_graph
