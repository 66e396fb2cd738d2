/*
 * Checks one assistant reply against regex pattern lists and records each match as a blocking
 * issue or a warning in a HarnessFindings report. check_assistant_response runs every check in a
 * fixed order on the whitespace-trimmed reply. The manifest only decides whether denials of
 * chapter or pipeline access count, through has_chapters, includes_pipeline_section and the attach
 * resolution. Each pattern list is fetched once into a function-local static reference.
 */
#include "chat_harness/response.hpp"

#include <array>

#include "chat_harness/harness_report.hpp"
#include "chat_harness/intents.hpp"
#include "chat_harness/patterns.hpp"
#include "core/unicode.hpp"

namespace talmosk::chat_harness {
namespace {

using core::Json;

// These compare byte lengths, not code points. A user message over 40 bytes with a trimmed reply
// under 24 bytes draws too_short: a 41-byte question answered in 23 bytes warns, one answered in
// 24 bytes does not.
constexpr std::size_t kLongQuestionBytes = 40;
constexpr std::size_t kShortReplyBytes = 24;

// Sections whose inclusion makes a "no access" claim false.
constexpr std::array<std::string_view, 4> kPipelineSections{"run_trace", "review_issues", "proposal_index",
                                                            "pending_world_extractions"};

// A missing chapterContextCount reads as 0, which means no chapters are attached.
bool has_chapters(const Json& manifest) { return core::i64_at(manifest, "chapterContextCount").value_or(0) >= 1; }

bool is_non_empty_array(const Json& object, std::string_view key) {
  const Json* value = core::find_key(object, key);
  return value != nullptr && value->is_array() && !value->empty();
}

bool includes_pipeline_section(const Json& manifest) {
  const Json* sections = core::find_key(manifest, "sections");
  if (sections == nullptr || !sections->is_array()) return false;
  for (const Json& section : *sections) {
    // Only sections whose `included` is true count; false, missing and non-boolean values are
    // skipped.
    if (core::bool_at(section, "included") != true) continue;
    const auto name = core::string_at(section, "name");
    for (std::string_view pipeline : kPipelineSections) {
      // A missing name is an empty optional, which compares unequal to every pipeline name, so a
      // nameless section never matches.
      if (name == pipeline) return true;
    }
  }
  return false;
}

bool claims_false_access_denial(std::string_view reply, const Json& manifest) {
  static const PatternList& chapter_access = chat_pattern("false chapter access regex");
  static const PatternList& chapter_paste = chat_pattern("false chapter paste regex");
  static const PatternList& pipeline_access = chat_pattern("false pipeline access regex");
  if (has_chapters(manifest)) {
    if (chapter_access.matches(reply)) return true;
    const Json* resolution = core::find_key(manifest, "attachResolution");
    // A request to paste chapters counts as false only when the resolution is absent, is not an
    // object, or lists no unresolved tokens and no ambiguous titles. When attaching left anything
    // unresolved or ambiguous, the paste request is not flagged.
    const bool resolution_clean = resolution == nullptr || !resolution->is_object() ||
                                  (!is_non_empty_array(*resolution, "unresolvedTokens") &&
                                   !is_non_empty_array(*resolution, "ambiguousTitles"));
    if (resolution_clean && chapter_paste.matches(reply)) return true;
  }
  // Pipeline denials are checked whether or not chapters are attached.
  return includes_pipeline_section(manifest) && pipeline_access.matches(reply);
}

}  // namespace

Json check_assistant_response(std::string_view reply_text, std::string_view user_message, const Json& manifest) {
  static const PatternList& false_persist = chat_pattern("false persist regex");
  static const PatternList& false_mutation = chat_pattern("false proposal mutation regex");
  static const PatternList& leakage = chat_pattern("prompt leakage regex");
  static const PatternList& generic = chat_pattern("generic assistant regex");
  static const PatternList& conflict = chat_pattern("world conflict regex");
  static const PatternList& naming_miss = chat_pattern("naming miss regex");
  static const PatternList& naming_subject = chat_pattern("naming miss subject regex");
  static const PatternList& style_rule = chat_pattern("style rule regex");
  static const PatternList& style_hedge = chat_pattern("style rule hedge regex");

  HarnessFindings findings;
  const std::string_view reply = core::trim_white_space(reply_text);
  // An empty reply is blocked, but the later checks still run, so the report can hold more
  // findings.
  if (reply.empty()) findings.block("chat.response.empty", "Assistant response is empty.");
  if (false_persist.matches(reply)) {
    findings.block("chat.response.false_persist",
                   "Assistant claimed project files were updated. Canon writes require human promote/compare.");
  }
  if (false_mutation.matches(reply)) {
    findings.block("chat.response.false_proposal_mutation",
                   "Assistant claimed pending world extraction proposals were deleted or rejected. Use "
                   "/clear-pending-world, World \u2192 Reject, or compare review.");
  }
  if (leakage.matches(reply)) findings.warn("chat.response.prompt_leakage", "Assistant may be echoing prompt scaffolding.");
  if (generic.matches(reply)) findings.warn("chat.response.generic_tone", "Response uses generic assistant phrasing.");
  // The user message is measured untrimmed; the reply is measured after trimming.
  if (user_message.size() > kLongQuestionBytes && reply.size() < kShortReplyBytes) {
    findings.warn("chat.response.too_short", "Response is very short relative to the user question.");
  }
  if (asks_world_extraction(user_message) && !has_chapters(manifest)) {
    findings.warn("chat.world.extract_without_attach", "Message asks for world extraction but no chapters are attached.");
  }
  if (conflict.matches(reply)) findings.warn("chat.world.conflict", "Response may contradict confirmed world bible entries.");
  // Both lists must match: the naming-miss phrase and a subject it refers to.
  if (naming_miss.matches(reply) && naming_subject.matches(reply)) {
    findings.warn("chat.world.naming_miss", "Response flags possible strict glossary/world naming misses.");
  }
  // A style-rule match is excused when the hedge list also matches anywhere in the reply.
  if (style_rule.matches(reply) && !style_hedge.matches(reply)) {
    findings.warn("chat.style.register_drift", "Response may invent style rules not in the Style Bible.");
  }
  if (claims_false_access_denial(reply, manifest)) {
    findings.warn("chat.response.false_access_denial",
                  "Assistant claimed it cannot read compiled project context or asked for paste \u2014 writes are "
                  "gated, not reads.");
  }
  return findings.report();
}

}  // namespace talmosk::chat_harness
