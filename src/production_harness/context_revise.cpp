/*
 * Turns a chat-driven revision of a chapter into one review harness run in revise mode and returns
 * a small JSON summary. The suggested text is reviewed against the source, with the earlier draft
 * as the prior draft. Of the report, only its revision section is passed on, along with the
 * quality state, the blocked flag and the warning count.
 */
#include "production_harness/context_revise.hpp"

#include "production_harness/review.hpp"

namespace talmosk::production_harness {

core::Json review_context_revision(std::string_view language_from, std::string_view language_to,
                                   std::string_view style, std::string_view source_text, std::string_view draft_text,
                                   std::string_view suggested_text, std::span<const core::Json> characters,
                                   std::span<const core::Json> glossary, std::optional<std::uint64_t> chapter_number) {
  ReviewHarnessInput input;
  input.chapter_number = chapter_number;
  input.text_under_review = std::string(suggested_text);
  input.source_text = std::string(source_text);
  input.prior_draft = std::string(draft_text);
  input.language_from = std::string(language_from);
  input.language_to = std::string(language_to);
  input.style = std::string(style);
  // The same glossary array fills both project_dictionary and glossary; no separate dictionary is
  // taken.
  input.project_dictionary.assign(glossary.begin(), glossary.end());
  input.glossary.assign(glossary.begin(), glossary.end());
  input.characters.assign(characters.begin(), characters.end());
  input.revise = true;
  const ReviewHarnessResult review = run_review_harness(input);
  // "ok" is true on every return; a blocking verdict shows up only as harnessBlocked.
  return core::Json{{"ok", true},
                    {"revisionDebug", core::copy_key(review.report, "revision")},
                    {"qualityState", quality_state_wire_name(review.quality_state)},
                    {"harnessBlocked", review.blocked},
                    {"harnessWarningCount", review.warning_count}};
}

}  // namespace talmosk::production_harness
