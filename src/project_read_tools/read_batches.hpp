// Batches of read-tool calls over one batch input.
//
// The manifest batch runs its calls one after another on the caller's
// thread through the result cache, skips a call whose digest an earlier call
// of the batch already had (same tool, same args as canonical JSON), and
// answers the sections sorted by ascending priority (stable: equal
// priorities keep call order).
//
// The consult agent batch runs at most `maxTools` calls (4 by default), up
// to four at once on threads started for the batch and joined before it
// returns; a single call runs on the caller's thread. All calls read one
// copy of the batch input. Executions come back in call order; a failing
// call is an execution with `ok` false and never stops the others.
#pragma once

#include <cstddef>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "project_read_tools/agent_tools.hpp"
#include "project_read_tools/batch_input.hpp"
#include "project_read_tools/manifest_section.hpp"

namespace talmosk::project_read_tools {

inline constexpr std::size_t kDefaultMaxAgentTools = 4;
inline constexpr std::size_t kAgentToolConcurrency = 4;

std::vector<ContextManifestSection> run_manifest_read_batch(const std::vector<core::Json>& calls,
                                                            const ReadToolsBatchInput& input);

// {"executions": [...]} for the argument object's "calls" and "maxTools", or
// the batch input parser's error ("scope is required").
core::Result<core::Json> execute_consult_agent_read_batch(const core::Json& arguments);

// {"executions": [...]} of the first `max_tools` of `calls` over `input`.
core::Json consult_agent_read_batch_reply(const std::vector<core::Json>& calls, const ReadToolsBatchInput& input,
                                          std::size_t max_tools);

std::vector<ReadToolExecution> run_consult_agent_tool_calls(const std::vector<core::Json>& calls,
                                                            const ReadToolsBatchInput& input, std::size_t limit);

// The "calls" member as a list: its elements when it is an array, else none.
std::vector<core::Json> batch_calls(const core::Json& arguments);

}  // namespace talmosk::project_read_tools
