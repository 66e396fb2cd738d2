// Consult output specs: per consult template, whether its replies must be
// promotable proposal JSON (strict) and which proposal kinds count.
//
// The specs are the data file consult_output_specs.json, parsed once on first
// use under a thread-safe one-time initialisation and read-only afterwards;
// a defective document stops the process with "consult output specs
// manifest: " and the reader's error. Lookups are safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::chat_harness {

struct ConsultOutputSpecManifest {
  std::vector<std::string> expected_proposal_kinds;  // "style", "metadata", "world", "world_patch"
  bool strict_proposal_json = false;

  bool operator==(const ConsultOutputSpecManifest&) const = default;
};

// The output spec of `template_id`, compared byte for byte (no trimming); an id the
// document does not list gives the empty spec (no kinds, not strict).
ConsultOutputSpecManifest find_consult_output_spec(std::string_view template_id);

// The output spec of one turn: the turn plan's `skill_output` object when it names a
// kind or is strict (its string kinds, its boolean `strictProposalJson`);
// else the registered spec of the trimmed, non-blank template id; else none.
std::optional<ConsultOutputSpecManifest> resolve_skill_output_spec(const std::optional<std::string>& template_id,
                                                                   const core::Json* skill_output);

}  // namespace talmosk::chat_harness
