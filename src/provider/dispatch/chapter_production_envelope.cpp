/*
 * Builds the pending chapter proposal from a finished chapter result. The id, the summary and the
 * pipeline source are worked out first. A payload object is then filled and stripped of null
 * members, and the outer record wraps it. Absent optional inputs become null in the payload and
 * disappear from it, while the outer record keeps threadId and pipelineSource as null. One
 * timestamp serves as both the creation and the update time.
 */
#include "provider/dispatch/chapter_production_envelope.hpp"

#include <array>

#include "core/hash.hpp"
#include "core/unicode.hpp"
#include "core/uuid.hpp"

namespace talmosk::provider {

using core::Json;

namespace {

// The summary is "Chapter " plus the first 8 code points of the chapter id, then ": " plus the
// first 80 code points of the suggested text.
constexpr std::size_t kSummaryChapterChars = 8;
constexpr std::size_t kSummaryTextChars = 80;
constexpr std::array<std::string_view, 5> kPipelineWords{"Batch", "Editor", "Guided", "Assistant", "Effortless"};

// Text that is blank or only white space counts as absent; otherwise the trimmed text is kept.
std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Unlike trimmed_non_empty, white space is kept here and only an empty string counts as absent.
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  return text && !text->empty() ? text : std::nullopt;
}

// "Editor revised tone" gives "Editor". "Editor" alone and "Editorial x" give nothing, because the
// word must be followed by a space.
std::optional<std::string> pipeline_source(std::string_view rationale) {
  for (const std::string_view word : kPipelineWords) {
    if (rationale.size() > word.size() && rationale.starts_with(word) && rationale[word.size()] == ' ') {
      return std::string(word);
    }
  }
  return std::nullopt;
}

}  // namespace

Json build_chapter_production_envelope(ChapterProductionEnvelopeInput input, std::string_view timestamp) {
  // A blank or absent proposal id falls back to a fresh UUID v4, and the same id is used in both
  // the payload and the outer record.
  const std::string id = trimmed_non_empty(input.proposal_id).value_or(core::new_uuid_v4());
  const std::optional<std::string> source = pipeline_source(input.rationale);
  // A JSON value rather than an optional: the optimised build's
  // maybe-uninitialized check misreads an optional moved into the document.
  const Json warnings = input.harness_warning_count && *input.harness_warning_count > 0
                            ? Json(*input.harness_warning_count)
                            : Json(nullptr);
  const std::string summary = "Chapter " +
                              std::string(core::prefix_code_points(input.chapter_id, kSummaryChapterChars)) + ": " +
                              std::string(core::prefix_code_points(input.suggested_text, kSummaryTextChars));
  // A warning count of zero, and a harness_blocked that is false or unset, both become null here
  // and are dropped below. A section scope or design notes that are present but JSON null are
  // dropped too.
  Json payload = {{"id", id},
                  {"kind", "chapter"},
                  {"threadId", core::value_or_null(input.thread_id)},
                  {"createdAt", timestamp},
                  {"chapterId", input.chapter_id},
                  {"field", "translated"},
                  {"suggestedText", input.suggested_text},
                  {"rationale", input.rationale},
                  {"compareDraft", core::value_or_null(trimmed_non_empty(input.compare_draft))},
                  {"productionTask", core::value_or_null(input.production_task)},
                  {"pipelineSource", core::value_or_null(source)},
                  {"sourceHash", core::sha256_hex(input.source_text)},
                  {"harnessBlocked", input.harness_blocked == true ? Json(true) : Json(nullptr)},
                  {"qualityState", core::value_or_null(non_empty(input.quality_state))},
                  {"harnessWarningCount", warnings},
                  {"reviseOrigin", core::value_or_null(non_empty(input.revise_origin))},
                  {"sectionScope", input.section_scope.value_or(nullptr)},
                  {"sectionalSuggestedText", core::value_or_null(trimmed_non_empty(input.sectional_suggested_text))},
                  {"designSessionId", core::value_or_null(trimmed_non_empty(input.design_session_id))},
                  {"designNotes", input.design_notes.value_or(nullptr)},
                  {"tier", 2},
                  {"status", "pending_human_promote"}};
  // erase returns the next iterator, so the loop advances by hand only when nothing was erased.
  for (auto it = payload.begin(); it != payload.end();) {
    it = it->is_null() ? payload.erase(it) : std::next(it);
  }
  // The outer keys are not filtered: threadId and pipelineSource stay as null when absent.
  return Json{{"id", id},
              {"projectId", std::move(input.project_id)},
              {"kind", "chapter"},
              {"tier", 2},
              {"status", "pending_human_promote"},
              {"chapterId", std::move(input.chapter_id)},
              {"threadId", core::value_or_null(input.thread_id)},
              {"summary", summary},
              {"payload", std::move(payload)},
              {"pipelineSource", core::value_or_null(source)},
              {"createdAt", timestamp},
              {"updatedAt", timestamp}};
}

}  // namespace talmosk::provider
