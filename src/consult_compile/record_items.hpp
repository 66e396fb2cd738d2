// Readers of single JSON items for records of other subsystems: the text of
// one content part of a provider reply and the node milestone of a run trace.
// Each gives nothing for an item it does not accept; the caller leaves such
// items out. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::consult_compile {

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
