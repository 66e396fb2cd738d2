// The plan of one consult turn (`ConsultTurnPlan`): its route, preflight
// reads and compile blocks, required tools, the template's output spec and
// the limits of its agent loop, compacted for a small local model. Pure;
// safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "project_read_tools/scope.hpp"

namespace talmosk::consult_compile {

struct ConsultTurnPlanInput {
  std::string_view message;
  std::optional<std::string> template_id;
  const core::Json* turn_hints = nullptr;
  const core::Json* thread_history = nullptr;
  std::vector<std::string> chapter_ids;
  const project_read_tools::ProjectReadScope* read_scope = nullptr;
  std::uint32_t context_window_tokens = 0;
  bool local_adapter = false;
  std::vector<std::string> named_chapter_ids = {};  // see ComplexityRouteInput
};

struct ConsultTurnPlanResult {
  std::vector<std::string> preflight_compile_blocks;
  core::Json plan;        // the ConsultTurnPlan object
  core::Json turn_hints;  // the given hints (or {}) with scopePreflightActive when the preflight is active
};

// A turn of at most 8192 tokens is small; its block budget is 45 % of the
// window held within 1200..4000 bytes.
bool is_small_context(std::uint32_t context_window_tokens);
std::size_t small_context_block_budget(std::uint32_t context_window_tokens);

ConsultTurnPlanResult plan_consult_turn(const ConsultTurnPlanInput& input);

}  // namespace talmosk::consult_compile
