// The enumerations of the chapter production state and the 21 nodes of the
// production graph, each with its wire name (the lower snake_case text the
// state document, milestones, checkpoints and progress events carry) and, for
// nodes, its display name (node run ids, progress summaries).
//
// Wire names are compared whole and byte for byte: no trimming, no case
// folding. Reading from JSON goes through the one record reader's variant
// rule (a string naming a value, or an object with one null member named by
// it). Everything here is constant data and pure functions, safe from any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "production_harness/issues.hpp"

namespace talmosk::production_graph {

enum class ProductionNodeId : std::uint8_t {
  resolve_goal,
  plan_scope,
  retrieve_context,
  await_retrieve_provider,
  retrieve_gold_exemplars,
  build_feedback,
  compile_design,
  load_world_bible,
  load_style_bible,
  compile_memories,
  compile_production,
  plan_segments,
  act_segment,
  merge_segments,
  act,
  await_production_provider,
  harness_review,
  route_after_harness,
  persist_proposal,
  write_trace_milestone,
  interrupt_compare,
};
inline constexpr std::size_t kProductionNodeCount = 21;

enum class ProductionStatus : std::uint8_t { running, interrupted, completed, failed, cancelled };
enum class ProductionEntrySurface : std::uint8_t { editor, assistant, batch, compare };
enum class ProductionTask : std::uint8_t { translate, revise };
enum class ProductionReviseOrigin : std::uint8_t { production, context_consult };
// The quality verdict is the output harness's own type, so the state and the
// harness review share one enumeration.
using production_harness::ProductionQualityState;
enum class ProductionTraceMilestoneStatus : std::uint8_t { started, completed, failed };
enum class ProductionRetrieveMode : std::uint8_t { none, host, agent };

inline constexpr std::array<std::string_view, kProductionNodeCount> kProductionNodeNames{
    "resolve_goal",      "plan_scope",         "retrieve_context",   "await_retrieve_provider",
    "retrieve_gold_exemplars", "build_feedback", "compile_design",   "load_world_bible",
    "load_style_bible",  "compile_memories",   "compile_production", "plan_segments",
    "act_segment",       "merge_segments",     "act",                "await_production_provider",
    "harness_review",    "route_after_harness", "persist_proposal",  "write_trace_milestone",
    "interrupt_compare"};
inline constexpr std::array<std::string_view, kProductionNodeCount> kProductionNodeLabels{
    "ResolveGoal",     "PlanScope",         "RetrieveContext",   "AwaitRetrieveProvider", "RetrieveGoldExemplars",
    "BuildFeedback",   "CompileDesign",     "LoadWorldBible",    "LoadStyleBible",        "CompileMemories",
    "CompileProduction", "PlanSegments",    "ActSegment",        "MergeSegments",         "Act",
    "AwaitProductionProvider", "HarnessReview", "RouteAfterHarness", "PersistProposal", "WriteTraceMilestone",
    "InterruptCompare"};
inline constexpr std::array<std::string_view, 5> kProductionStatusNames{"running", "interrupted", "completed",
                                                                        "failed", "cancelled"};
inline constexpr std::array<std::string_view, 4> kProductionEntrySurfaceNames{"editor", "assistant", "batch",
                                                                              "compare"};
inline constexpr std::array<std::string_view, 2> kProductionTaskNames{"translate", "revise"};
inline constexpr std::array<std::string_view, 2> kProductionReviseOriginNames{"production", "context_consult"};
inline constexpr std::array<std::string_view, 3> kProductionMilestoneStatusNames{"started", "completed", "failed"};
inline constexpr std::array<std::string_view, 3> kProductionRetrieveModeNames{"none", "host", "agent"};

// Wire names.
std::string_view production_node_name(ProductionNodeId node);
std::string_view production_status_name(ProductionStatus status);
std::string_view production_entry_surface_name(ProductionEntrySurface surface);
std::string_view production_task_name(ProductionTask task);
std::string_view production_revise_origin_name(ProductionReviseOrigin origin);
std::string_view production_quality_state_name(ProductionQualityState quality);
std::string_view production_milestone_status_name(ProductionTraceMilestoneStatus status);
std::string_view production_retrieve_mode_name(ProductionRetrieveMode mode);

// The display name of a node: ResolveGoal ... InterruptCompare.
std::string_view production_node_debug_name(ProductionNodeId node);

// The value whose wire name equals the whole text, or none.
std::optional<ProductionNodeId> parse_production_node_name(std::string_view text);
std::optional<ProductionStatus> parse_production_status_name(std::string_view text);
std::optional<ProductionEntrySurface> parse_production_entry_surface_name(std::string_view text);
std::optional<ProductionTask> parse_production_task_name(std::string_view text);
std::optional<ProductionReviseOrigin> parse_production_revise_origin_name(std::string_view text);
std::optional<ProductionQualityState> parse_production_quality_state_name(std::string_view text);

// The same for a JSON value: a string naming a value, else none.
std::optional<ProductionTask> production_task_of(const core::Json& value);
std::optional<ProductionQualityState> production_quality_state_of(const core::Json& value);

// Record-reader members: the variant rule with each set's exact error texts.
core::Result<void> read_member(ProductionNodeId& out, const core::Json& value);
core::Result<void> read_member(ProductionStatus& out, const core::Json& value);
core::Result<void> read_member(ProductionEntrySurface& out, const core::Json& value);
core::Result<void> read_member(ProductionTask& out, const core::Json& value);
core::Result<void> read_member(ProductionReviseOrigin& out, const core::Json& value);
core::Result<void> read_member(ProductionTraceMilestoneStatus& out, const core::Json& value);
core::Result<void> read_member(ProductionRetrieveMode& out, const core::Json& value);

}  // namespace talmosk::production_graph
