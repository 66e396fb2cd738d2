#include "memory_graph/memory_graph.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/graph_engine.hpp"
#include "provider/dispatch/direct_prompt_act.hpp"
#include "telemetry/translation_run_record.hpp"

namespace talmosk::memory_graph {
namespace {

using core::Json;

enum class MemoryNode : std::uint8_t { act = 0, record_run = 1, complete = 2 };

// The node table: every node runs in-process (no wait for the model as a
// separate step), each leads to the next.
constexpr std::array<core::GraphNodeContract, 3> kMemoryGraphNodes{{
    {.awaits_provider = 0, .kind = 0, .node = 0, .default_next = 1},
    {.awaits_provider = 0, .kind = 0, .node = 1, .default_next = 2},
    {.awaits_provider = 0, .kind = 0, .node = 2, .default_next = 0},
}};

constexpr std::array<std::uint8_t, 3> kMemoryGraphOrder = {kMemoryGraphNodes[0].node, kMemoryGraphNodes[1].node,
                                                          kMemoryGraphNodes[2].node};

struct MemoryGraphState {
  Json prepared;
  Json result = nullptr;
  std::optional<std::string> otel_trace_id{};  // the provider call's live trace, for the run's record
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
};

core::Result<void> run_memory_node(MemoryNode node, MemoryGraphState& state, db::AppDb& db) {
  switch (node) {
    case MemoryNode::act: {
      const provider::DirectPromptActSettings settings{.task = "summarize",
                                                       .temperature = kSummarizeTemperature,
                                                       .max_output_tokens = kSummarizeMaxOutputTokens,
                                                       .db = &db};
      auto acted = provider::run_direct_prompt_act(state.prepared, settings);
      if (!acted) return std::unexpected(std::move(acted.error()));
      state.result = std::move(acted->envelope);
      state.otel_trace_id = std::move(acted->otel_trace_id);
      return {};
    }
    case MemoryNode::record_run: {
      // The run is stored under the live trace of its provider call, which
      // the recorder reads from the result; the reply keeps the envelope's
      // keys (and the run id), so the trace id is taken out again.
      Json recorded = state.result;
      if (state.otel_trace_id && recorded.is_object()) recorded["otelTraceId"] = *state.otel_trace_id;
      state.result = telemetry::record_translation_request_run(db, state.prepared, recorded,
                                                               elapsed_ms_since(state.started_at));
      if (state.result.is_object()) state.result.erase("otelTraceId");
      return {};
    }
    case MemoryNode::complete:
      return {};
  }
  return {};
}

}  // namespace

std::int64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return std::max<std::int64_t>(0, std::min<std::int64_t>(whole, std::numeric_limits<std::int64_t>::max()));
}

core::Result<Json> run_memory_graph(const Json& prepared, db::AppDb& db) {
  MemoryGraphState state{.prepared = prepared};
  std::vector<core::PlanStep> plan = core::plan_from_order(kMemoryGraphOrder);
  const core::GraphHooks hooks{.run = [&](const core::PlanStep& step) {
    return run_memory_node(static_cast<MemoryNode>(step.node), state, db);
  }};
  if (auto walked = core::walk_graph(plan, 0, hooks); !walked) return std::unexpected(std::move(walked.error()));
  return std::move(state.result);
}

}  // namespace talmosk::memory_graph
