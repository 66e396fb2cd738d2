/*
 * Runs batches of read-tool calls. Manifest batches run one call at a time through the result
 * cache, skip calls whose key digest was already seen, and come out sorted by priority.
 * Consult-agent batches take the first maxTools calls, run them in parallel with bounded
 * concurrency over one shared copy of the input, and serialise each execution into {"executions":
 * [...]}.
 */
#include "project_read_tools/read_batches.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "project_read_tools/result_cache.hpp"
#include "project_read_tools/tool_args.hpp"
#include "runtime/bounded_parallel.hpp"

namespace talmosk::project_read_tools {
namespace {

// Missing maxTools falls back to kDefaultMaxAgentTools through count_arg.
std::size_t max_tools(const core::Json& arguments) { return count_arg(arguments, "maxTools", kDefaultMaxAgentTools); }

}  // namespace

std::vector<core::Json> batch_calls(const core::Json& arguments) {
  const core::Json* calls = core::find_key(arguments, "calls");
  // A missing or non-array "calls" gives no calls, not an error.
  if (!calls || !calls->is_array()) return {};
  return std::vector<core::Json>(calls->begin(), calls->end());
}

std::vector<ContextManifestSection> run_manifest_read_batch(const std::vector<core::Json>& calls,
                                                            const ReadToolsBatchInput& input) {
  std::set<std::string> seen;
  std::vector<ContextManifestSection> sections;
  for (const core::Json& call : calls) {
    // The digest covers the call and the input, so a repeated call runs once and its first
    // occurrence wins; a call that yields no section is still marked seen.
    if (!seen.insert(compute_read_tool_call_digest(build_read_tool_call_key(call, input))).second) continue;
    if (auto result = execute_cached_manifest_read_tool(call, input)) sections.push_back(std::move(result->section));
  }
  // Stable, so sections of equal priority keep call order; lower priority values come first.
  std::stable_sort(sections.begin(), sections.end(),
                   [](const ContextManifestSection& a, const ContextManifestSection& b) { return a.priority < b.priority; });
  return sections;
}

std::vector<ReadToolExecution> run_consult_agent_tool_calls(const std::vector<core::Json>& calls,
                                                            const ReadToolsBatchInput& input, std::size_t limit) {
  // Calls beyond the limit are silently ignored.
  const std::size_t n = std::min(limit, calls.size());
  if (n == 0) return {};
  // Captured by reference in every worker; it lives on this frame until run_bounded_parallel
  // returns.
  const ReadToolsBatchInput shared = input;  // the batch's one copy; every call only reads it
  const std::vector<core::Json> chosen(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(n));
  auto executions = runtime::run_bounded_parallel(chosen, kAgentToolConcurrency, [&shared](const core::Json& call) {
    return core::Result<ReadToolExecution>(execute_consult_read_tool_call(call, shared));
  });
  // A call never fails; only an exception escaping a tool would land here.
  if (!executions) return {};
  // Any failed execution discards the whole batch's results.
  return std::move(*executions);
}

core::Result<core::Json> execute_consult_agent_read_batch(const core::Json& arguments) {
  auto input = parse_read_tools_batch_input(arguments);
  // Only a bad batch input fails; with no calls the reply is {"executions": []}.
  if (!input) return core::fail(input.error());
  return consult_agent_read_batch_reply(batch_calls(arguments), *input, max_tools(arguments));
}

core::Json consult_agent_read_batch_reply(const std::vector<core::Json>& calls, const ReadToolsBatchInput& input,
                                          std::size_t max_tools) {
  core::Json executions = core::Json::array();
  for (const ReadToolExecution& execution : run_consult_agent_tool_calls(calls, input, max_tools)) {
    executions.push_back(core::Json(serialize_read_tool_execution(execution)));
  }
  return core::Json{{"executions", std::move(executions)}};
}

}  // namespace talmosk::project_read_tools
