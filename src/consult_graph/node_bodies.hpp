// The bodies of the consult graph's working nodes: compile, prompt check,
// preflight reads, the agent tool round and the three finalize phases. Each
// takes the session state, works on a copy of its working set and stores it
// back only where its contract says, and returns success or the failure text
// that ends the run. Bodies run on the run's thread and take no lock; the
// read batch they start joins its own threads before returning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "consult_graph/state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::consult_graph {

// --- compile, prompt check, preflight ---------------------------------------

// The 17-key record kept as consultGraphPrecompile (`compileOnly` always true,
// `runId` the state's when the compiled turn lacks it).
core::Json build_consult_precompile(const ConsultGraphState& state, const core::Json& compiled);
core::Result<void> run_compile_turn_node(ConsultGraphState& state);
core::Result<void> run_prompt_harness_node(ConsultGraphState& state);
core::Result<void> run_compile_preflight_node(ConsultGraphState& state);

// Runs the planned preflight read tools and folds their calls, results and
// the scope-preflight messages into the precompiled turn and the envelope.
core::Result<void> run_compile_preflight_reads(ConsultGraphState& state);
// "### Tool: <name>\n<text>" per execution with a string name.
std::vector<std::string> format_preflight_read_blocks(const std::vector<core::Json>& executions);
// The blocks joined by a blank line; "No tool results." for no executions.
std::string render_preflight_read_results(const std::vector<core::Json>& executions);

// --- agent tool round ----------------------------------------------------------

inline constexpr std::uint64_t kConsultToolCharBudget = 120000;
inline constexpr double kConsultToolSoftCapRatio = 0.8;
inline constexpr std::uint32_t kDefaultContextWindowTokens = 32768;

// Whether an optional read tool waits: only for windows of 1 to 8192 tokens,
// never for the five core read tools, when the characters so far reach
// floor(budget x ratio).
bool should_defer_optional_read_tool(std::string_view tool_name, std::uint64_t total_tool_chars,
                                     std::uint64_t max_total_tool_chars, std::optional<std::uint32_t> context_window,
                                     double soft_cap_ratio);
core::Json deferred_tool_execution(std::string_view tool_name);
core::Result<void> run_agent_tool_round(ConsultGraphState& state);

// The closing round of a model that still asks for reads at the round limit:
// each of `unanswered` gets a result that it was not run, the envelope loses
// its tool definitions (the next request offers no tools), the precompiled
// messages gain, once, a message telling the model to answer from what it
// has read, and the working set records the round
// (consultToolsWithdrawnRound). Never fails.
void withdraw_consult_tools(ConsultGraphState& state, const std::vector<core::Json>& unanswered);
// The response warning of a turn whose closing round answered.
inline constexpr std::string_view kReadLimitCode = "chat.consult.read_limit";
inline constexpr std::string_view kToolsWithdrawnResult =
    "Not run: this turn has used all of its tool rounds. Answer from what you have already read.";

// --- finalize ----------------------------------------------------------------

core::Result<void> run_consult_finalize_phase(ConsultGraphState& state, std::string_view phase);
void record_consult_finalize_result(ConsultGraphState& state, ConsultWorkerPayload& payload, std::string_view phase,
                                    const core::Json& result);
core::Result<void> run_structured_output_pass(ConsultGraphState& state);
core::Result<void> run_response_harness_phase(ConsultGraphState& state);
core::Result<void> run_proposal_capture_phase(ConsultGraphState& state);

// --- shared by the bodies --------------------------------------------------------

// The context window of the turn: the precompile's
// contextManifest.consultProfile.contextWindowTokens, else the settings'
// probedContextWindowTokens (non-negative integers), else 32768.
std::uint32_t resolve_consult_context_window(const ConsultGraphState& state);

// The read batch the preflight and the tool round run, in process:
// {"executions": [...]} of every call in `calls` over the project's read
// scope, loaded with the chapter texts those calls can read.
core::Json run_consult_read_batch(const ConsultGraphState& state, const core::Json& calls);

}  // namespace talmosk::consult_graph
