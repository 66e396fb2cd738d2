/*
 * Post-processes an assistant reply for the consult pipeline. It captures fenced proposal JSON,
 * drops world proposals that already match a World Bible entry and adds warnings to the response
 * harness report. Under a strict output spec on a forced retry, it blocks a reply that lacks the
 * expected proposal kinds. run_skill_output_gate reads one JSON input into a GateInput, resolves
 * the spec, then runs capture_reply, skip_duplicate_world_proposals and
 * satisfies_expected_proposal_kinds in that order. evaluate_reply_for_skill_output runs capture,
 * the response check and duplicate skipping for callers that hold the parts separately.
 */
#include "chat_harness/skill_output.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "chat_harness/harness_report.hpp"
#include "chat_harness/proposal_capture.hpp"
#include "chat_harness/response.hpp"
#include "chat_harness/retry_texts.hpp"
#include "core/unicode.hpp"
#include "proposals/style_proposal_patch.hpp"
#include "world_bible/world_bible_match.hpp"

namespace talmosk::chat_harness {
namespace {

using core::Json;

// The message for several duplicates names at most the first four and adds an ellipsis from five
// skipped records on.
constexpr std::size_t kNamedDuplicates = 4;
constexpr std::size_t kEllipsisFromDuplicates = 5;

const Json& array_or_empty(const Json& object, std::string_view key) {
  static const Json kEmpty = Json::array();
  const Json* value = core::find_key(object, key);
  return value != nullptr && value->is_array() ? *value : kEmpty;
}

Json empty_world_bible() { return Json{{"entries", Json::array()}}; }

Json empty_capture() { return Json{{"style", Json::array()}, {"world", Json::array()}, {"metadata", Json::array()}}; }

// The value at a path of object keys, or null when a step is missing.
const Json* find_path(const Json& root, std::initializer_list<std::string_view> keys) {
  const Json* value = &root;
  for (std::string_view key : keys) {
    value = core::find_key(*value, key);
    if (value == nullptr) return nullptr;
  }
  return value;
}

// Only called with a non-empty list. One record gives its quoted matched name, " (similar
// spelling)" for a fuzzy match, and its entry id. Six records A to F give "Skipped 6 world
// proposals already in the World Bible (A, B, C, D…)." A record among the first four that has no
// matchedName is counted but not named.
std::string duplicate_message(const Json& skipped) {
  if (skipped.size() == 1) {
    const Json& record = skipped.front();
    const std::string similar = core::string_at(record, "matchKind") == "fuzzy" ? " (similar spelling)" : "";
    return "Skipped a world proposal for \u201c" + core::string_at(record, "matchedName").value_or("entry") + "\u201d" +
           similar + " \u2014 already in the World Bible (id: " + core::string_at(record, "entryId").value_or("") +
           "). Use kind:world_patch with targetEntryId to update that row, or edit it in World.";
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < skipped.size() && i < kNamedDuplicates; ++i) {
    if (auto name = core::string_at(skipped[i], "matchedName")) names.push_back(*name);
  }
  return fmt::format("Skipped {} world proposals already in the World Bible ({}{}).", skipped.size(),
                     fmt::join(names, ", "), skipped.size() >= kEllipsisFromDuplicates ? "\u2026" : "");
}

// No string targetEntryId, or a blank one, means a new entry (kind "world"); anything else counts
// as a patch (kind "world_patch").
bool holds_new_world_entry(const Json& proposal) {
  const auto target = core::string_at(proposal, "targetEntryId");
  return !target || core::is_blank(*target);
}

// Style and metadata need only a non-empty array, while the world kinds look inside the world
// array. An unknown kind name is never met.
bool capture_meets_kind(const Json& capture, std::string_view kind) {
  if (kind == "style") return !array_or_empty(capture, "style").empty();
  if (kind == "metadata") return !array_or_empty(capture, "metadata").empty();
  const Json* world = core::find_key(capture, "world");
  if (world == nullptr || !world->is_array()) return false;
  if (kind == "world") return std::any_of(world->begin(), world->end(), holds_new_world_entry);
  if (kind == "world_patch") {
    return std::any_of(world->begin(), world->end(), [](const Json& proposal) { return !holds_new_world_entry(proposal); });
  }
  return false;
}

// Expecting world or world_patch selects the world-specific issue code. The message comes from
// required_json_failure_message either way.
Json required_json_issue(const ConsultOutputSpecManifest& spec, const std::optional<std::string>& template_id) {
  const auto& kinds = spec.expected_proposal_kinds;
  const bool world = std::any_of(kinds.begin(), kinds.end(),
                                 [](const std::string& kind) { return kind == "world" || kind == "world_patch"; });
  return make_harness_issue(
      world ? "chat.response.required_world_json_missing" : "chat.response.required_proposal_json_missing", "blocked",
      required_json_failure_message(template_id));
}

std::string no_change_message(const Json& style) {
  const std::string field = core::string_at(style, "field").value_or("section");
  // Any applyMode other than "replace", including a missing one, gets the append-mode advice.
  if (core::string_at(style, "applyMode") == "replace") {
    return "Style proposal for " + field +
           " matches the current Style Bible after promote preview. Ask for a shorter rewrite with different "
           "suggestedText.";
  }
  return "Style proposal for " + field +
         " would not change the Style Bible (append mode skipped duplicate lines). Use applyMode:\"replace\" with the "
         "full shortened section, then Save style proposal and Preview promote.";
}

void warn_unchanged_styles(const Json& capture, const Json& style_bible, Json& warnings) {
  const Json* styles = core::find_key(capture, "style");
  if (styles == nullptr || !styles->is_array()) return;
  for (const Json& style : *styles) {
    const std::string field = core::string_at(style, "field").value_or("");
    // The patch is rebuilt from these four members only and compared with the bible's current text
    // for the same field. Each proposal that would change nothing draws its own warning.
    const Json patch{{"field", field},
                     {"suggestedText", core::copy_key(style, "suggestedText")},
                     {"rationale", core::copy_key(style, "rationale")},
                     {"applyMode", core::copy_key(style, "applyMode")}};
    if (proposals::style_patch_changes_bible(core::copy_key(style_bible, field), patch)) continue;
    warnings.push_back(make_harness_issue("chat.style.proposal_no_change", "warning", no_change_message(style)));
  }
}

// skill_output and style_bible point into the input JSON, so a GateInput must not outlive it.
// world_bible and response_harness are copies with defaults filled in.
struct GateInput {
  std::string assistant_text;
  std::optional<std::string> template_id;
  const Json* skill_output = nullptr;
  Json world_bible;
  const Json* style_bible = nullptr;
  Json response_harness;
  bool forced_retry = false;
};

GateInput read_gate_input(const Json& input) {
  GateInput gate;
  gate.assistant_text = core::string_at(input, "assistantText").value_or("");
  gate.template_id = core::string_at(input, "consultTemplateId");
  // A top-level turnPlanSkillOutput key wins even when its value is null. Only its absence falls
  // back to consultGraphPrecompile.turnPlan.skillOutput.
  gate.skill_output = input.contains("turnPlanSkillOutput")
                          ? core::find_key(input, "turnPlanSkillOutput")
                          : find_path(input, {"consultGraphPrecompile", "turnPlan", "skillOutput"});
  const Json* world_bible = core::find_key(input, "worldBible");
  gate.world_bible = world_bible != nullptr ? *world_bible : empty_world_bible();
  gate.style_bible = core::find_key(input, "styleBible");
  const Json* report = core::find_key(input, "responseHarness");
  gate.response_harness = report != nullptr ? *report : passing_harness_report();
  gate.forced_retry = core::bool_at(input, "forcedRetry").value_or(false);
  return gate;
}

// The capture and display text of one reply, with the documented defaults.
std::pair<Json, Json> capture_reply(std::string_view text, bool strict_display) {
  Json captured = capture_proposals_from_reply(text, strict_display);
  const Json* capture = core::find_key(captured, "proposalCapture");
  const Json* display = core::find_key(captured, "displayText");
  // Missing members default to a capture of three empty arrays and an empty display string.
  return {capture != nullptr ? *capture : empty_capture(), display != nullptr ? *display : Json("")};
}

}  // namespace

Json run_skill_output_gate(const Json& input) {
  const GateInput gate = read_gate_input(input);
  const std::optional<ConsultOutputSpecManifest> spec = resolve_skill_output_spec(gate.template_id, gate.skill_output);
  const bool strict = spec && spec->strict_proposal_json;
  auto [capture, display] = capture_reply(gate.assistant_text, strict);
  // Duplicate skipping runs before anything else reads the capture, so later checks see only novel
  // world proposals plus skippedWorld.
  Json filtered = skip_duplicate_world_proposals(std::move(capture), gate.world_bible, gate.response_harness);
  capture = std::move(filtered["proposalCapture"]);
  Json report = std::move(filtered["responseHarness"]);

  const bool ok = core::bool_at(report, "ok").value_or(false);
  // The lists are copied out and written back below, so a report that is not an object is replaced
  // by an object that still carries them.
  Json issues = array_or_empty(report, "issues");
  Json warnings = array_or_empty(report, "warnings");
  // At most one of these two warnings is added, and only to a passing report. The proposal-talk
  // check is skipped under a strict spec.
  if (ok && has_captured_proposals(capture)) {
    warnings.push_back(make_harness_issue(
        "chat.response.proposals_captured", "warning",
        "Proposal JSON was captured for the promote pipeline; chat display shows consult text only."));
    if (gate.style_bible != nullptr) warn_unchanged_styles(capture, *gate.style_bible, warnings);
  } else if (ok && !strict && detect_proposal_talk(gate.assistant_text)) {
    warnings.push_back(make_harness_issue(
        "chat.response.proposals_missing_json", "warning",
        "Assistant described world/style/metadata proposals but no fenced ```json blocks were captured. Use Consult "
        "\u2192 World Bible proposal or World Bible patches (/world-proposal or /world-patch), then ask again so Save "
        "world proposal appears below the reply."));
  }
  if (!report.is_object()) report = Json::object();
  report["issues"] = issues;
  report["warnings"] = warnings;
  // On a forced retry under a strict spec with unmet kinds, the report is rebuilt with ok false,
  // the earlier issues plus the required-JSON issue, and the warnings. Any other member of the old
  // report is dropped.
  if (strict && gate.forced_retry && !satisfies_expected_proposal_kinds(capture, spec)) {
    issues.push_back(required_json_issue(*spec, gate.template_id));
    report = Json{{"ok", false}, {"issues", std::move(issues)}, {"warnings", std::move(warnings)}};
  }

  // A report without a boolean ok counts as blocked.
  const bool final_ok = core::bool_at(report, "ok").value_or(false);
  const bool strict_display = strict && has_captured_proposals(capture);
  return Json{{"ok", final_ok},
              {"blocked", !final_ok},
              {"assistantText", gate.assistant_text},
              {"displayText", std::move(display)},
              {"strictProposalDisplay", strict_display},
              {"proposalCapture", std::move(capture)},
              {"responseHarness", std::move(report)}};
}

ReplyEvaluation evaluate_reply_for_skill_output(std::string_view assistant_text, bool strict_display,
                                                const Json& world_bible, std::string_view user_message,
                                                const Json& manifest) {
  // The response check gets the raw reply and trims it itself. Its report then receives any
  // duplicate warning.
  auto [capture, display] = capture_reply(assistant_text, strict_display);
  Json report = check_assistant_response(assistant_text, user_message, manifest);
  Json filtered = skip_duplicate_world_proposals(std::move(capture), world_bible, std::move(report));
  const Json* harness = core::find_key(filtered, "responseHarness");
  return ReplyEvaluation{std::move(filtered["proposalCapture"]), std::move(display),
                         harness != nullptr ? *harness : passing_harness_report()};
}

bool has_captured_proposals(const Json& capture) {
  // A capture whose world proposals were all skipped still counts, because skippedWorld and
  // worldExtract are included.
  return !array_or_empty(capture, "style").empty() || !array_or_empty(capture, "world").empty() ||
         !array_or_empty(capture, "metadata").empty() || (capture.is_object() && capture.contains("worldExtract")) ||
         !array_or_empty(capture, "skippedWorld").empty();
}

Json skip_duplicate_world_proposals(Json capture, const Json& world_bible, Json report) {
  const Json& world = array_or_empty(capture, "world");
  // With no world proposals, both pass through unchanged and no skippedWorld member is added.
  if (world.empty()) return Json{{"proposalCapture", std::move(capture)}, {"responseHarness", std::move(report)}};
  Json split = world_bible::split_world_proposals_by_bible_match(world, world_bible);
  Json skipped = array_or_empty(split, "skippedWorld");
  if (!skipped.empty()) {
    if (!report.is_object()) report = Json::object();
    Json warnings = array_or_empty(report, "warnings");
    warnings.push_back(make_harness_issue("chat.world.proposal_duplicate", "warning", duplicate_message(skipped)));
    report["warnings"] = std::move(warnings);
  }
  if (capture.is_object()) {
    // `world` keeps only the proposals with no Bible match; the matched ones move to skippedWorld.
    capture["world"] = array_or_empty(split, "novel");
    capture["skippedWorld"] = std::move(skipped);
  }
  return Json{{"proposalCapture", std::move(capture)}, {"responseHarness", std::move(report)}};
}

bool satisfies_expected_proposal_kinds(const Json& capture, const std::optional<ConsultOutputSpecManifest>& spec) {
  // Passes when there is no spec, the spec is not strict, or it lists no kinds; otherwise any one
  // met kind is enough.
  if (!spec || !spec->strict_proposal_json || spec->expected_proposal_kinds.empty()) return true;
  return std::any_of(spec->expected_proposal_kinds.begin(), spec->expected_proposal_kinds.end(),
                     [&capture](const std::string& kind) { return capture_meets_kind(capture, kind); });
}

std::string required_json_failure_message(const std::optional<std::string>& template_id) {
  const RetryTexts& texts = retry_texts();
  // Order of lookup: no id gives the default, then an exact row match. Then a spec that expects
  // world_patch borrows the message of the configured world-patch template by recursing with that
  // id. Otherwise the default applies.
  if (!template_id) return texts.required_json_default;
  for (const RequiredJsonMessage& row : texts.required_json_messages) {
    if (row.template_id == *template_id) return row.message;
  }
  const auto kinds = find_consult_output_spec(*template_id).expected_proposal_kinds;
  if (std::find(kinds.begin(), kinds.end(), "world_patch") != kinds.end()) {
    return required_json_failure_message(texts.required_json_world_patch_template);
  }
  return texts.required_json_default;
}

Json check_required_proposal_json(const std::optional<std::string>& template_id, bool forced_retry, const Json& capture) {
  std::optional<ConsultOutputSpecManifest> spec;
  if (template_id && !core::is_blank(*template_id)) {
    // The spec is looked up by the trimmed id. A missing or blank id leaves no spec, and the check
    // passes.
    spec = find_consult_output_spec(core::trim_white_space(*template_id));
  }
  // Without forced_retry the result always passes, even when the capture lacks the expected kinds.
  if (forced_retry && spec && spec->strict_proposal_json && !satisfies_expected_proposal_kinds(capture, spec)) {
    return Json{{"ok", false}, {"issues", Json::array({required_json_issue(*spec, template_id)})}, {"warnings", Json::array()}};
  }
  return passing_harness_report();
}

}  // namespace talmosk::chat_harness
