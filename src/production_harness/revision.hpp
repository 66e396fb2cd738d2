// The revision harness: what a revision did to the draft it revises, checked
// without any model call. It reports an emptied text, paragraph counts that
// drifted from the draft or the source, dropped paragraphs, a revision that
// barely changed the draft, and protected world terms that went missing.
// Pure; inputs are borrowed for the call.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "production_harness/output.hpp"

namespace talmosk::production_harness {

// {"issues", "ok", "severity", "warnings"} of the run. `draft` is the prior
// draft trimmed (empty when there is none); `revision` is used unchanged.
core::Json run_revision_harness(std::string_view source_text, std::string_view draft, std::string_view revision,
                                std::span<const std::string> protected_terms,
                                const OutputHarnessThresholds& thresholds);

}  // namespace talmosk::production_harness
