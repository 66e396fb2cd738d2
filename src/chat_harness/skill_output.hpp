// The skill-output gate: the last check on the reply of a consult turn before
// it is stored and shown.
//
// It captures the reply's proposals, resolves the output spec the turn's
// template demands, moves world proposals that repeat World Bible entries out
// of the capture, adds advisory warnings, and blocks a strict turn that still
// lacks its proposal JSON after the one forced structured-output retry. The
// same module judges single replies for the retry pass and offers the
// required-proposal-JSON check to the worker.
//
// All functions are pure apart from the once-read output specs; safe from any
// thread. None
// fails: missing or mistyped inputs take their documented defaults.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "chat_harness/output_specs.hpp"
#include "core/json.hpp"

namespace talmosk::chat_harness {

// The gate on one reply. Input (camelCase keys): `assistantText`,
// `consultTemplateId`, `turnPlanSkillOutput` (else the value at
// /consultGraphPrecompile/turnPlan/skillOutput), `worldBible` (default: no
// entries), `styleBible` (default: none, which skips the style no-change
// check), `responseHarness` (default: the passing report) and `forcedRetry`.
// Result: {"ok", "blocked", "assistantText", "displayText",
// "strictProposalDisplay", "proposalCapture", "responseHarness"}.
core::Json run_skill_output_gate(const core::Json& input);

struct ReplyEvaluation {
  core::Json proposal_capture;
  core::Json display_text;
  core::Json response_harness;
};

// One reply judged without advisory warnings and without the block step:
// capture, response harness, duplicate world filter.
ReplyEvaluation evaluate_reply_for_skill_output(std::string_view assistant_text, bool strict_display,
                                                const core::Json& world_bible, std::string_view user_message,
                                                const core::Json& manifest);

// Whether a capture holds anything: a style, world or metadata proposal, a
// world-extract suggestion, or skipped duplicates.
bool has_captured_proposals(const core::Json& capture);

// Moves the capture's world proposals that repeat World Bible entries into
// `skippedWorld` and appends one "chat.world.proposal_duplicate" warning to
// the report. Returns {"proposalCapture", "responseHarness"}; a capture
// without world proposals comes back unchanged.
core::Json skip_duplicate_world_proposals(core::Json capture, const core::Json& world_bible, core::Json report);

// Whether the capture holds a proposal of one of the output spec's expected kinds;
// true when there is no spec, it is not strict, or it names no kinds.
bool satisfies_expected_proposal_kinds(const core::Json& capture, const std::optional<ConsultOutputSpecManifest>& spec);

// The per-template message of a strict reply that still lacks its JSON.
std::string required_json_failure_message(const std::optional<std::string>& template_id);

// The required-JSON check alone, by the registered spec of the trimmed
// template id: a report blocked by the required-JSON issue when
// `forced_retry` is set, the output spec is strict and the capture misses its kinds;
// else the passing report.
core::Json check_required_proposal_json(const std::optional<std::string>& template_id, bool forced_retry,
                                        const core::Json& capture);

}  // namespace talmosk::chat_harness
