// The segment nodes of a chapter produced slice by slice: plan_segments
// reports the plan the compile made; merge_segments joins the per-segment
// translations in index order, drops the paragraph each overlap produced
// twice, checks the join (missing segments, empty result, paragraph drift,
// a provider token limit, truncation) and stores it as the act block.
#pragma once

#include <cstdint>

#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

// The plan's segmentCount when not 0, else the number of its slices.
std::uint32_t effective_production_segment_count(const ChapterSegmentPlan& plan);

// Installs plan_segments and merge_segments.
void install_segment_node_bodies();

}  // namespace talmosk::production_graph
