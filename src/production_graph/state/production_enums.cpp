/*
 * Maps each production enumeration to and from its wire text by position. A value's underlying
 * number indexes its name array, and parsing returns the index of the whole-text match, so each
 * array's order is its enumeration's declaration order. Quality states differ: formatting uses the
 * harness's wire names and parsing uses the vocabulary's list of them. The read_member overloads
 * hand the same arrays to the record reader's variant rule.
 */
#include "production_graph/state/production_enums.hpp"

#include <algorithm>
#include <span>

#include "core/graph_records.hpp"
#include "core/record_reader.hpp"

namespace talmosk::production_graph {
namespace {

// The value must be one of the enumerators, since the index is used without a check against N.
template <class Enum, std::size_t N>
std::string_view enum_name(Enum value, const std::array<std::string_view, N>& names) {
  return names[static_cast<std::size_t>(value)];
}

// The search is linear, and a text's position becomes the value: "revise" sits at index 1 of the
// task names and so gives ProductionTask::revise. A text listed twice would give its first
// position.
template <class Enum>
std::optional<Enum> enum_of_text(std::string_view text, std::span<const std::string_view> names) {
  const auto found = std::find(names.begin(), names.end(), text);
  if (found == names.end()) return std::nullopt;
  return static_cast<Enum>(found - names.begin());
}

}  // namespace

std::string_view production_node_name(ProductionNodeId node) { return enum_name(node, kProductionNodeNames); }
std::string_view production_status_name(ProductionStatus status) { return enum_name(status, kProductionStatusNames); }
std::string_view production_entry_surface_name(ProductionEntrySurface surface) {
  return enum_name(surface, kProductionEntrySurfaceNames);
}
std::string_view production_task_name(ProductionTask task) { return enum_name(task, kProductionTaskNames); }
std::string_view production_revise_origin_name(ProductionReviseOrigin origin) {
  return enum_name(origin, kProductionReviseOriginNames);
}
std::string_view production_quality_state_name(ProductionQualityState quality) {
  // Formatting takes the harness's names while parsing below takes the vocabulary's list, so a
  // quality state reads back as itself only while both lists agree in text and order.
  return production_harness::quality_state_wire_name(quality);
}
std::string_view production_milestone_status_name(ProductionTraceMilestoneStatus status) {
  return enum_name(status, kProductionMilestoneStatusNames);
}
std::string_view production_retrieve_mode_name(ProductionRetrieveMode mode) {
  return enum_name(mode, kProductionRetrieveModeNames);
}
// Display names share the wire-name index, so both arrays stay in the same order.
std::string_view production_node_debug_name(ProductionNodeId node) { return enum_name(node, kProductionNodeLabels); }

std::optional<ProductionNodeId> parse_production_node_name(std::string_view text) {
  return enum_of_text<ProductionNodeId>(text, kProductionNodeNames);
}
std::optional<ProductionStatus> parse_production_status_name(std::string_view text) {
  return enum_of_text<ProductionStatus>(text, kProductionStatusNames);
}
std::optional<ProductionEntrySurface> parse_production_entry_surface_name(std::string_view text) {
  return enum_of_text<ProductionEntrySurface>(text, kProductionEntrySurfaceNames);
}
std::optional<ProductionTask> parse_production_task_name(std::string_view text) {
  return enum_of_text<ProductionTask>(text, kProductionTaskNames);
}
std::optional<ProductionReviseOrigin> parse_production_revise_origin_name(std::string_view text) {
  return enum_of_text<ProductionReviseOrigin>(text, kProductionReviseOriginNames);
}
std::optional<ProductionQualityState> parse_production_quality_state_name(std::string_view text) {
  // The vocabulary list's positions are cast to the enumeration, so that list's order defines
  // which value each text gives.
  return enum_of_text<ProductionQualityState>(text, core::graph_enumeration_names("ProductionQualityState"));
}

std::optional<ProductionTask> production_task_of(const core::Json& value) {
  if (!value.is_string()) return std::nullopt;
  // get_ref reads the held string without copying it; any non-string value, null included, gave
  // none above.
  return parse_production_task_name(value.get_ref<const std::string&>());
}

std::optional<ProductionQualityState> production_quality_state_of(const core::Json& value) {
  if (!value.is_string()) return std::nullopt;
  return parse_production_quality_state_name(value.get_ref<const std::string&>());
}

// Each overload passes the same array used for formatting, so a written name reads back as the
// same value.
core::Result<void> read_member(ProductionNodeId& out, const core::Json& value) {
  return core::read_variant(out, value, kProductionNodeNames);
}
core::Result<void> read_member(ProductionStatus& out, const core::Json& value) {
  return core::read_variant(out, value, kProductionStatusNames);
}
core::Result<void> read_member(ProductionEntrySurface& out, const core::Json& value) {
  return core::read_variant(out, value, kProductionEntrySurfaceNames);
}
core::Result<void> read_member(ProductionTask& out, const core::Json& value) {
  return core::read_variant(out, value, kProductionTaskNames);
}
core::Result<void> read_member(ProductionReviseOrigin& out, const core::Json& value) {
  return core::read_variant(out, value, kProductionReviseOriginNames);
}
core::Result<void> read_member(ProductionTraceMilestoneStatus& out, const core::Json& value) {
  return core::read_variant(out, value, kProductionMilestoneStatusNames);
}
core::Result<void> read_member(ProductionRetrieveMode& out, const core::Json& value) {
  return core::read_variant(out, value, kProductionRetrieveModeNames);
}

}  // namespace talmosk::production_graph
