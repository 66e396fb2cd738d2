// Readers of single JSON items for records of other subsystems: the segment
// act result of chapter production, the text of one content part of a
// provider reply, and the node milestone of a run trace. Each gives nothing
// for an item it does not accept; the caller leaves such items out. Pure;
// safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "production_graph/state/production_records.hpp"

namespace talmosk::consult_compile {

// The result of one segment act of chapter production: the production
// state's own record, read by its own field table (object form, or the array
// of its values in field order).
using ChapterSegmentActResult = production_graph::ChapterSegmentActResult;

core::Result<ChapterSegmentActResult> deserialize_chapter_segment_act_result_map(const core::Json& value);

std::optional<ChapterSegmentActResult> read_segment_act_result_item(const core::Json& item);

// The part itself when it is a JSON text, else its text `text` member.
std::optional<std::string> content_part_text(const core::Json& part);

struct RunTraceMilestone {
  std::string node_id;
  std::string status;
  std::int64_t at = 0;       // Unix milliseconds
  std::uint32_t round = 0;
};

// `nodeId` (else `node`) and `status` texts, `at` a text of an optional sign
// and ASCII digits within 64 signed bits; `round` when a non-negative
// integer below 2^32, else 0.
std::optional<RunTraceMilestone> read_run_trace_milestone_item(const core::Json& item);

}  // namespace talmosk::consult_compile
