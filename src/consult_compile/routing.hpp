// Complexity routing of a consult turn: the fast route with one read planned
// from the wording of the message, or the agent route with tool rounds; the
// proposal preflight reads; and the chapter evidence reads the turn plan
// merges in after routing.
//
// Every decision is a test of named patterns (and the policy's intent
// expressions) on the message, stripped of its header lines unless stated.
// Pure functions over shared compiled patterns; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::consult_compile {

// One planned read-tool call.
struct PreflightReadTool {
  std::string name;
  core::Json args = core::Json::object();

  bool operator==(const PreflightReadTool&) const = default;
};

core::Json preflight_read_tool_to_json(const PreflightReadTool& tool);
// A stored call: an object whose `name` is text gives it with a copy of its
// `args` (an empty object when absent); anything else gives nothing.
std::optional<PreflightReadTool> read_tool_call_entry(const core::Json& item);

struct ComplexityRouteInput {
  std::string_view message;
  std::optional<std::string> template_id;
  std::vector<std::string> attached_chapter_ids;
  const core::Json* turn_hints = nullptr;  // only `chapterIds` is read
  bool scope_preflight_active = false;
  // The chapters the message itself names ("chapter 3", "@Chapter 3", a
  // quoted title). When there are any they are the turn's chapters for
  // routing, so the chapter the writer asks about is the one read even while
  // other chapters stay attached as context.
  std::vector<std::string> named_chapter_ids = {};
};

struct ComplexityRoute {
  std::vector<PreflightReadTool> preflight_read_tools;
  std::string route_reason;
  std::optional<std::uint32_t> max_discovery_rounds;  // 0 on fast routes, absent on agent routes
  bool agent = true;
};

ComplexityRoute route_consult_complexity(const ComplexityRouteInput& input);

bool is_agent_only_intent(std::string_view message);
bool is_mutation_intent(std::string_view message);
std::vector<PreflightReadTool> plan_proposal_preflight_reads(std::string_view message,
                                                             const std::optional<std::string>& template_id);
ComplexityRoute route_agent_only_intent(std::string_view message, const std::optional<std::string>& template_id);

struct FastPathRead {
  std::vector<PreflightReadTool> reads;  // exactly one
  std::string reason;
};
// Evaluates all seven candidates and returns the first that yields a read.
std::optional<FastPathRead> detect_fast_path_read(std::string_view message, const std::vector<std::string>& chapter_ids);

// Reads of the chapters a turn should see as evidence; `limit` 8 when absent.
std::vector<PreflightReadTool> plan_chapter_evidence_reads(std::string_view message,
                                                           const std::optional<std::string>& template_id,
                                                           const std::vector<std::string>& attached_chapter_ids,
                                                           const std::vector<std::string>& chapter_catalog,
                                                           std::optional<std::size_t> limit = std::nullopt);

// "<name>:<compact args>" ("{}" when the args cannot be written).
std::string preflight_read_tool_key(const PreflightReadTool& tool);
// `existing` followed by each added call whose key is not yet present.
std::vector<PreflightReadTool> merge_preflight_read_tools(const std::vector<PreflightReadTool>& existing,
                                                          const std::vector<PreflightReadTool>& added);

}  // namespace talmosk::consult_compile
