/*
 * Builds the plan of one consult turn as a JSON object. plan_consult_turn classifies the scope
 * preflight, builds the preflight compile blocks (with a byte budget when the window is small),
 * marks a copy of the turn hints and routes the turn by complexity. It then fills the plan from
 * that route and overrides its fields in a fixed order: the preflight's discovery rounds, the
 * agent turn limits, default preflight reads, merged chapter evidence reads, and last the
 * compaction for a small local model. The blocks, the plan and the marked hints are returned
 * together.
 */
#include "consult_compile/turn_plan.hpp"

#include <algorithm>
#include <cmath>

#include "chat_harness/output_specs.hpp"
#include "chat_harness/patterns.hpp"
#include "consult_compile/data.hpp"
#include "consult_compile/routing.hpp"
#include "consult_compile/scope_preflight.hpp"
#include "consult_compile/style_scope.hpp"
#include "consult_compile/turn_plan_sections.hpp"
#include "core/unicode.hpp"

namespace talmosk::consult_compile {
namespace {

using core::Json;

// A window of 8192 tokens or fewer is small, so 8192 is small and 8193 is not.
constexpr std::uint32_t kSmallContextTokens = 8192;
constexpr std::uint64_t kToolRounds = 6;
constexpr std::uint64_t kToolsPerRound = 4;
constexpr std::uint64_t kTotalToolChars = 120000;
// The wall-clock limit of an agent loop is 120 s; for a small local model it is capped at 90 s
// (kSmallWallClockMs).
constexpr std::uint64_t kWallClockMs = 120000;
constexpr std::uint64_t kSmallToolRounds = 3;
constexpr std::uint64_t kSmallWallClockMs = 90000;

// Each tool keeps its position, and an empty list gives an empty JSON array.
Json read_tools_to_json(const std::vector<PreflightReadTool>& tools) {
  Json list = Json::array();
  for (const auto& tool : tools) list.push_back(preflight_read_tool_to_json(tool));
  return list;
}

// Null when the id is absent or blank after trimming, or when its output spec expects no proposal
// kinds and is not strict. The spec is looked up with the trimmed id, but consultTemplateId keeps
// the id as given. outputKind is proposal_json for a strict spec and structured_review otherwise.
Json skill_output_for(const std::optional<std::string>& template_id) {
  if (!template_id) return nullptr;
  const std::string trimmed = core::trimmed_text(*template_id);
  if (trimmed.empty()) return nullptr;
  const auto spec = chat_harness::find_consult_output_spec(trimmed);
  if (spec.expected_proposal_kinds.empty() && !spec.strict_proposal_json) return nullptr;
  return Json{{"executionPath", "llm_consult"},
              {"outputKind", spec.strict_proposal_json ? "proposal_json" : "structured_review"},
              {"strictProposalJson", spec.strict_proposal_json},
              {"expectedProposalKinds", spec.expected_proposal_kinds},
              {"responseMode", "normal"},
              {"consultTemplateId", *template_id}};
}

// Only chapters whose id is a string are collected; a null scope gives an empty list.
std::vector<std::string> chapter_catalog_ids(const project_read_tools::ProjectReadScope* read_scope) {
  std::vector<std::string> ids;
  if (read_scope == nullptr) return ids;
  for (const Json& chapter : read_scope->chapters) {
    const Json* id = core::find_key(chapter, "id");
    if (id != nullptr && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

// When no evidence reads are planned, the plan is left untouched. Otherwise the current entries
// are parsed back with read_tool_call_entry and merged with the evidence reads, and the list is
// rewritten. An entry that read_tool_call_entry does not accept is therefore dropped.
void merge_chapter_evidence_reads(Json& plan, const ConsultTurnPlanInput& input) {
  const auto evidence = plan_chapter_evidence_reads(input.message, input.template_id, input.chapter_ids,
                                                    chapter_catalog_ids(input.read_scope));
  if (evidence.empty()) return;
  std::vector<PreflightReadTool> current;
  for (const Json& item : array_member(plan, "preflightReadTools")) {
    if (auto tool = read_tool_call_entry(item)) current.push_back(std::move(*tool));
  }
  plan["preflightReadTools"] = read_tools_to_json(merge_preflight_read_tools(current, evidence));
}

// A small local model gets at most 3 discovery and tool rounds and 90 s; no
// discovery at all when evidence is preloaded or only style sections are
// read. Values that are not non-negative integers count as missing.
void compact_for_small_local_model(Json& plan, const ConsultTurnPlanInput& input, bool has_blocks) {
  // The !reads.empty() test is needed because std::all_of is true on an empty list. Without it, a
  // style.proposal turn with no reads would count as style-only.
  const Json& reads = array_member(plan, "preflightReadTools");
  const bool style_only = input.template_id == "style.proposal" && !reads.empty() &&
                          std::all_of(reads.begin(), reads.end(), [](const Json& item) {
                            const Json* name = core::find_key(item, "name");
                            return name != nullptr && name->is_string() && *name == "read_style_section";
                          });
  // Rounds stay 0 when blocks are preloaded, when the turn is style-only or when its complexity is
  // fast. Otherwise the plan's value is capped at 3: 5 gives 3, 1 stays 1, and a missing value
  // gives 3.
  std::uint64_t rounds = 0;
  if (!has_blocks && !style_only && text_member(plan, "consultComplexity") != "fast") {
    rounds = std::min<std::uint64_t>(non_negative_integer_at(plan, "maxDiscoveryRounds").value_or(kSmallToolRounds),
                                     kSmallToolRounds);
  }
  plan["maxDiscoveryRounds"] = rounds;

  // The limits object is rebuilt from only four keys, so any other key is dropped. Tools per round
  // and total characters keep their values uncapped, with defaults of 4 and 120000. Tool rounds
  // are capped at 3 and wall clock at 90000.
  const Json* limits_value = core::find_key(plan, "agentTurnLimits");
  const Json limits = limits_value != nullptr && limits_value->is_object() ? *limits_value : Json::object();
  plan["agentTurnLimits"] = Json{
      {"maxToolRounds", std::min(non_negative_integer_at(limits, "maxToolRounds").value_or(kSmallToolRounds), kSmallToolRounds)},
      {"maxToolsPerRound", non_negative_integer_at(limits, "maxToolsPerRound").value_or(kToolsPerRound)},
      {"maxTotalToolChars", non_negative_integer_at(limits, "maxTotalToolChars").value_or(kTotalToolChars)},
      {"maxWallClockMs",
       std::min(non_negative_integer_at(limits, "maxWallClockMs").value_or(kSmallWallClockMs), kSmallWallClockMs)}};
}

}  // namespace

// A window of 0 tokens counts as small.
bool is_small_context(std::uint32_t context_window_tokens) { return context_window_tokens <= kSmallContextTokens; }

std::size_t small_context_block_budget(std::uint32_t context_window_tokens) {
  // For example, 4096 tokens give floor(1843.2) = 1843, and 8192 give 3686. 2000 tokens give 900,
  // which is raised to 1200. Large windows stop at 4000.
  const auto budget = static_cast<std::size_t>(std::floor(static_cast<double>(context_window_tokens) * 0.45));
  return std::clamp<std::size_t>(budget, 1200, 4000);
}

ConsultTurnPlanResult plan_consult_turn(const ConsultTurnPlanInput& input) {
  // These static fallbacks let the rest of the function read references without null checks. They
  // are const and are never changed.
  static const Json kNoHistory = Json::array();
  static const project_read_tools::ProjectReadScope kNoScope;
  const Json& history = input.thread_history != nullptr ? *input.thread_history : kNoHistory;
  const project_read_tools::ProjectReadScope& read_scope = input.read_scope != nullptr ? *input.read_scope : kNoScope;

  // The preflight is classified from the caller's hints, before scopePreflightActive is added.
  const ScopePreflight preflight = classify_scope_preflight(input.template_id, input.turn_hints, input.message, history);
  const bool small = is_small_context(input.context_window_tokens);
  // When the window is not small the budget is 0, and build_turn_plan_sections ignores it.
  const std::size_t budget = small ? small_context_block_budget(input.context_window_tokens) : 0;
  std::vector<std::string> blocks = build_turn_plan_sections(read_scope, preflight, small, budget);

  // The hints are copied, so the caller's hints stay unchanged. The flag is set only when the
  // preflight has a route reason and the hints are an object; hints that are not an object pass
  // through as they are.
  Json hints = input.turn_hints != nullptr ? *input.turn_hints : Json::object();
  if (preflight.route_reason && hints.is_object()) hints["scopePreflightActive"] = true;

  // The router sees the marked hints and whether the preflight is active.
  const ComplexityRoute route = route_consult_complexity(
      {input.message, input.template_id, input.chapter_ids, &hints, preflight.active(), input.named_chapter_ids});

  Json required = Json::array();
  // attach_proposal_index with a limit of 30 is required only on the agent route, and only when
  // the message matches the proposal inbox pattern.
  if (route.agent && chat_harness::chat_pattern("proposal inbox regex").matches(input.message)) {
    required.push_back(Json{{"tool", "attach_proposal_index"}, {"args", {{"limit", 30}}}});
  }

  // maxDiscoveryRounds is null when the route sets none. Both it and the limits may be replaced
  // below.
  Json plan{{"kind", "llm_consult"},
            {"consultComplexity", route.agent ? "agent" : "fast"},
            {"preflightReadTools", read_tools_to_json(route.preflight_read_tools)},
            {"maxDiscoveryRounds", route.max_discovery_rounds ? Json(*route.max_discovery_rounds) : Json(nullptr)},
            {"complexityRouteReason", route.route_reason},
            {"requiredTools", std::move(required)},
            {"optionalTools", Json::array()},
            {"retrievalTools", Json::array()},
            {"responseMode", "normal"},
            {"skillOutput", skill_output_for(input.template_id)}};

  // The scope comes from the marked hints, or from the message alone when the hints are not an
  // object. The tool rounds change only when resolve_style_audit_tool_rounds returns a value.
  const auto scope = hinted_or_classified_scope(hints.is_object() ? &hints : nullptr, input.message);
  std::uint64_t tool_rounds = kToolRounds;
  if (auto raised = resolve_style_audit_tool_rounds(input.template_id, scope, !blocks.empty(), input.message)) {
    tool_rounds = *raised;
  }

  plan["preflightCompileBlocks"] = blocks;
  plan["scopePreflightRouteReason"] = core::text_or_null(preflight.route_reason);
  // The preflight's discovery rounds take precedence over the router's.
  if (preflight.max_discovery_rounds) plan["maxDiscoveryRounds"] = *preflight.max_discovery_rounds;
  plan["agentTurnLimits"] = Json{{"maxToolRounds", tool_rounds},
                                 {"maxToolsPerRound", kToolsPerRound},
                                 {"maxTotalToolChars", kTotalToolChars},
                                 {"maxWallClockMs", kWallClockMs}};

  // Defaults are added only when the route produced no reads, so reads chosen by the route are
  // kept.
  if (array_member(plan, "preflightReadTools").empty()) {
    if (preflight.kind == "style_multi_all") {
      plan["preflightReadTools"] = Json::array({preflight_read_tool_to_json({"read_style_section", Json::object()})});
    } else if (preflight.kind == "world_bulk") {
      plan["preflightReadTools"] = Json::array({preflight_read_tool_to_json({"read_world_summary", Json::object()})});
    }
  }
  // Evidence reads are merged after the defaults so they combine with them.
  merge_chapter_evidence_reads(plan, input);
  // Compaction runs last so that it sees the final reads, complexity and limits. It applies only
  // to a local adapter with a small window.
  if (input.local_adapter && small) compact_for_small_local_model(plan, input, !blocks.empty());

  return {std::move(blocks), std::move(plan), std::move(hints)};
}

}  // namespace talmosk::consult_compile
