/*
 * Checks one compiled consult turn and returns a report of blocks and warnings.
 * run_consult_prompt_harness copies the system prompt, the last user message, the manifest and its
 * attach resolution into a PromptHarnessInput and sets the chapter requirement from the template
 * id. check_chat_prompt then feeds a single HarnessFindings through each check in turn and returns
 * its report; missing or mistyped manifest values read as absent.
 */
#include "chat_harness/prompt.hpp"

#include <array>
#include <vector>


#include "chat_harness/harness_report.hpp"
#include "chat_harness/intents.hpp"
#include "core/text_join.hpp"
#include "core/unicode.hpp"

namespace talmosk::chat_harness {
namespace {

using core::Json;

// Templates whose turns make no sense without attached chapters.
constexpr std::array<std::string_view, 4> kChapterTemplates{"chapter.context_revise", "world.patch_entries",
                                                            "world.proposal", "source-meaning"};
// Compared with strict greater-than against estimatedPromptChars: 80,000 raises nothing, 100,000
// warns, 120,000 still only warns and 120,001 blocks.
constexpr std::int64_t kPressureWarnChars = 80'000;
constexpr std::int64_t kPressureBlockChars = 120'000;

// Collects only the string elements of the array under key; a missing key, a non-array value or
// non-string elements add nothing, so the result may be empty.
std::vector<std::string> string_texts_at(const Json& object, std::string_view key) {
  std::vector<std::string> strings;
  const Json* array = core::find_key(object, key);
  if (array == nullptr || !array->is_array()) return strings;
  for (const Json& element : *array) {
    if (element.is_string()) strings.push_back(element.get<std::string>());
  }
  return strings;
}

// Unresolved tokens take precedence for the combined unresolved_chapter_ref warning, so unresolved
// ["x"] with ambiguous ["y"] gives three warnings: unresolved_chapter_ref naming x, not_found and
// ambiguous. The truncation warning needs truncated to be the boolean true.
void check_attach_resolution(const Json& resolution, HarnessFindings& findings) {
  const std::vector<std::string> unresolved = string_texts_at(resolution, "unresolvedTokens");
  const std::vector<std::string> ambiguous = string_texts_at(resolution, "ambiguousTitles");
  if (!unresolved.empty()) {
    findings.warn("chat.attach.unresolved_chapter_ref",
                  "Could not resolve chapter reference \u2014 use @ menu or /attach N (" + core::join_texts(unresolved, ", ") + ").");
  } else if (!ambiguous.empty()) {
    findings.warn("chat.attach.unresolved_chapter_ref",
                  "Ambiguous chapter title \u2014 pick a chapter from @ menu (" + core::join_texts(ambiguous, "; ") + ").");
  }
  if (!unresolved.empty()) {
    findings.warn("chat.attach.not_found", "Could not resolve chapter attach tokens: " + core::join_texts(unresolved, ", ") + ".");
  }
  if (!ambiguous.empty()) {
    findings.warn("chat.attach.ambiguous", "Ambiguous chapter title matches: " + core::join_texts(ambiguous, "; ") + ".");
  }
  if (core::bool_at(resolution, "truncated") == true) {
    findings.warn("chat.attach.over_cap", "Chapter attach list was truncated to 8 chapters.");
  }
}

void check_context_pressure(const Json& manifest, HarnessFindings& findings) {
  const std::optional<std::int64_t> chars = core::i64_at(manifest, "estimatedPromptChars");
  // An absent, non-integer or negative estimate skips the check instead of failing it.
  if (!chars || *chars < 0) return;
  if (*chars > kPressureBlockChars) {
    findings.block("chat.prompt.context_pressure", "Chat prompt exceeds safe context pressure threshold.");
  } else if (*chars > kPressureWarnChars) {
    findings.warn("chat.prompt.context_pressure", "Chat prompt is large; consider narrowing attachment scope.");
  }
}

}  // namespace

bool is_manifest_section_included(const Json& manifest, std::string_view name) {
  const Json* sections = core::find_key(manifest, "sections");
  if (sections == nullptr || !sections->is_array()) return false;
  for (const Json& section : *sections) {
    if (core::string_at(section, "name") == name && core::bool_at(section, "included") == true) return true;
  }
  return false;
}

Json check_chat_prompt(const PromptHarnessInput& input) {
  HarnessFindings findings;
  const Json& manifest = input.context_manifest;
  // Trimmed so that a whitespace-only message counts as empty for the intent tests and the
  // empty-user check.
  const std::string_view user = core::trim_white_space(input.user_message);
  if (core::is_blank(input.system_prompt)) findings.block("chat.prompt.empty", "Chat system prompt is empty.");
  if (input.attach_resolution) check_attach_resolution(*input.attach_resolution, findings);
  // The warning fires on any non-empty array, but its text lists only the array's string elements.
  if (const Json* auto_attached = core::find_key(manifest, "retrievalAutoAttached");
      auto_attached != nullptr && auto_attached->is_array() && !auto_attached->empty()) {
    findings.warn("chat.retrieval.auto_attached", "Retrieval auto-attached chapters for this turn: " +
                                                      core::join_texts(string_texts_at(manifest, "retrievalAutoAttached"), ", ") + ".");
  }
  // Each intent warning needs the message to ask for something while the matching section is not
  // included; a section listed with included false counts as missing.
  if (asks_world_extract_review(user) && !is_manifest_section_included(manifest, "pending_world_extractions")) {
    findings.warn("chat.world.no_pending_extractions",
                  "World extraction review was requested but no pending extraction rows were compiled.");
  }
  if (asks_review_issues(user) && !is_manifest_section_included(manifest, "review_issues")) {
    findings.warn("chat.review.no_issues_compiled",
                  "Review issues were requested but no open issue rows were compiled for this turn.");
  }
  if (asks_proposal_inbox(user) && !is_manifest_section_included(manifest, "proposal_index")) {
    findings.warn("chat.proposal.no_inbox_compiled",
                  "Proposal inbox was requested but no pending proposal summary was compiled for this turn.");
  }
  // A missing or non-integer chapterContextCount counts as zero, so a chapter template whose
  // manifest has no count is blocked.
  if (input.requires_attached_chapters && core::i64_at(manifest, "chapterContextCount").value_or(0) < 1) {
    findings.block("chat.attach.no_chapters",
                   "This consult needs attached chapters \u2014 pin chapters in the rail or type attach chapter N / "
                   "@chapter N.");
  }
  // Blocks only when both are empty: a blank session message still passes if the compiled turn's
  // last user message has text.
  if (user.empty() && core::is_blank(input.last_user_message)) {
    findings.block("chat.prompt.empty_user", "User message is empty.");
  }
  check_context_pressure(manifest, findings);
  return findings.report();
}

std::optional<Json> run_consult_prompt_harness(const Json& compiled, std::string_view user_message,
                                               const std::optional<std::string>& consult_template_id) {
  const Json* manifest = core::find_key(compiled, "contextManifest");
  const Json* messages = core::find_key(compiled, "messages");
  if (manifest == nullptr || messages == nullptr || !messages->is_array() || messages->empty()) return std::nullopt;
  PromptHarnessInput input;
  input.user_message = std::string(user_message);
  bool found_system = false;
  // Only the first system message is used; if its content is not a string, the whole run yields
  // nothing and later system messages are not tried.
  for (const Json& message : *messages) {
    if (core::string_at(message, "role") != "system") continue;
    auto content = core::string_at(message, "content");
    if (!content) return std::nullopt;
    input.system_prompt = std::move(*content);
    found_system = true;
    break;
  }
  if (!found_system) return std::nullopt;
  // Set first so that a turn with no user message, or whose last user message has non-string
  // content, keeps the session message; the reverse scan stops at the first user message either
  // way.
  input.last_user_message = input.user_message;
  for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
    if (core::string_at(*it, "role") != "user") continue;
    if (auto content = core::string_at(*it, "content")) input.last_user_message = std::move(*content);
    break;
  }
  if (const Json* resolution = core::find_key(*manifest, "attachResolution"); resolution && resolution->is_object()) {
    input.attach_resolution = *resolution;
  }
  input.context_manifest = *manifest;
  if (consult_template_id) {
    const std::string_view id = core::trim_white_space(*consult_template_id);
    // The id is trimmed and then compared exactly, so " world.proposal " needs chapters but
    // "World.Proposal" does not.
    for (std::string_view chapter_template : kChapterTemplates) input.requires_attached_chapters |= id == chapter_template;
  }
  return check_chat_prompt(input);
}

}  // namespace talmosk::chat_harness
