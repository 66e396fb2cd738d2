// The retrieve_context node: gathers the project context the act sends to the
// model and stores it in the state's `retrievedContextBlocks`.
//
// On the host it plans a short list of retrieval calls from the state (a
// fixed first-pass plan, or on a repropose pass the calls that the previous
// harness issue codes ask for), runs them against the project folder on at
// most four threads and keeps the blocks in plan order whatever the timing.
// In agent mode it may pre-retrieve on the host and then stores the retrieve
// agent's first pending request, so the run halts at await_retrieve_provider.
// The merge (by pass, tool and section) and the compaction to a character
// budget of small context windows are shared with the agent's rounds.
//
// Everything here works on a state owned by the caller's thread; the tools
// only read project files through the process-wide read cache, so the
// parallel reads share no mutable data. Nothing here calls a provider.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

// One planned retrieval call: a tool name and its arguments (an object).
struct ProductionRetrievalCall {
  std::string tool;
  core::Json args = core::Json::object();
  bool operator==(const ProductionRetrievalCall&) const = default;
};

// The member `key` of an object when it is a non-negative JSON integer
// (signed or unsigned), else 0: counts, passes and rounds of stored blocks
// and continuations.
std::uint64_t json_count_member(const core::Json& value, std::string_view key);

// The call as the JSON object {tool, args} (the feedback's retrieval plan).
core::Json retrieval_call_to_json(const ProductionRetrievalCall& call);

// Installs the retrieve_context body and the retrieve agent's round
// finalizer. Start-up or a test, never while a run is going on.
void install_retrieval_node_bodies();

// The node body. An error text (a tool's read error) leaves the state's blocks as they were and records no completed
// milestone.
core::Result<void> run_retrieve_context_node(ProductionGraphState& state);

// 1 when the state carries `productionFeedback`, else 0.
std::uint8_t production_retrieve_pass(const ProductionGraphState& state);

// The retrieval mode of the pass: the run options' `preRetrieve` (pass 0) or
// `repropose.postFeedbackRetrieve` (pass 1); host when any link is absent.
ProductionRetrieveMode production_retrieve_mode(const ProductionGraphState& state, std::uint8_t pass);

// goal.scopeChapterIds then draft.targetChapterIds: blank ids skipped, exact
// repeats skipped, texts kept untrimmed, first occurrence first.
std::vector<std::string> unique_nonempty_strings(const ProductionGraphState& state);

// The trimmed, non-blank codes of the `qualitySignals` whose source is
// exactly "harness" (and, with `warnings_only`, whose severity is warning),
// in list order, repeats kept.
std::vector<std::string> harness_issue_codes(const ProductionGraphState& state, bool warnings_only);

// Pass 0: the first-pass plan; otherwise the issue-code plan. Deduplicated.
std::vector<ProductionRetrievalCall> plan_retrieval_tools(const ProductionGraphState& state, std::uint8_t pass);

// The calls the harness issue codes of the state ask for, deduplicated.
std::vector<ProductionRetrievalCall> plan_retrieval_from_harness_issues(const ProductionGraphState& state);

// Keeps the first call of each (tool, canonical args) pair, in order.
std::vector<ProductionRetrievalCall> dedupe_retrieval_calls(std::vector<ProductionRetrievalCall> calls);

// "- <left> => <right>" for a glossary term (sourceTerm else original; targetTerm
// else translated; trimmed), none when both sides are blank.
std::optional<std::string> render_glossary_line(const core::Json& term);

// The text of one tool against the project folder; the read error of a file
// (path guard, read, "Invalid <file>: ...") or of the chapter load is the
// error. An unknown tool gives the empty text.
core::Result<std::string> execute_retrieval_tool(std::string_view project_path, std::string_view tool,
                                                 const core::Json& args);

// The section name of a tool; "context" for an unknown one.
std::string_view retrieval_section_name(std::string_view tool);

// Runs the call: the block {tool, sectionName, text (trimmed), charCount
// (characters), pass}, none for a blank text, or the tool's error.
core::Result<std::optional<core::Json>> build_retrieved_context_block(std::string_view project_path,
                                                                      const ProductionRetrievalCall& call,
                                                                      std::uint8_t pass);

// The per-call body of the bounded reads (replaceable in tests).
using RetrieveReadBody = std::function<core::Result<std::optional<core::Json>>(const ProductionRetrievalCall& call)>;

// Runs the calls, one on the calling thread, two or more on min(calls, 4)
// threads joined before it returns. Blocks in call order, calls that gave no
// block left out; or the error of the first failing call in call order.
core::Result<std::vector<core::Json>> run_retrieve_reads_bounded(std::string_view project_path,
                                                                 const std::vector<ProductionRetrievalCall>& calls,
                                                                 std::uint8_t pass);
core::Result<std::vector<core::Json>> run_retrieve_reads_bounded_with(const std::vector<ProductionRetrievalCall>& calls,
                                                                      const RetrieveReadBody& body);

// Existing blocks then new ones, keyed "<pass>:<tool>:<sectionName>" (pass
// 0 and names empty when not of the right type); a later block replaces an
// earlier one of the same key; the result in key byte order.
std::vector<core::Json> merge_retrieved_context_blocks(const std::vector<core::Json>& existing,
                                                       const std::vector<core::Json>& added);

// The act request's `settings.compactProductionCompile` when it is text.
std::optional<std::string> read_compact_production_compile_setting(const ProductionGraphState& state);

// Cuts the blocks to min(floor(0.75 x window), 8000) characters when the
// setting asks for it ("off": never; "on": whenever a non-zero window is
// known; otherwise only for a window of 1..8192). Blank blocks are dropped;
// the block that crosses the budget is cut, marked and ends the list.
std::vector<core::Json> compact_retrieved_context_blocks(const std::vector<core::Json>& blocks,
                                                         std::optional<std::uint32_t> window,
                                                         const std::optional<std::string>& setting);

}  // namespace talmosk::production_graph
