// The JSON context documents on which the output checks run: one for a
// chapter draft under review, one for a chapter proposal candidate.
//
// Both copy the caller's values under fixed member names (the names are the
// contract with the checks) and add project documents read through the
// project read cache; a missing or blank document contributes its default.
// The caller owns the returned object and may add members before running the
// checks. Nothing is written; stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::project_host {

struct ChapterReviewRequest {
  std::string_view project_path;
  std::string_view project_id;
  std::string_view chapter_id;
  std::string_view source_text;
  std::string_view draft_text;
  std::optional<std::string> production_task{};
  std::optional<std::string> compare_draft{};
  std::optional<std::int64_t> chapter_number{};
};

// The review context: the caller's texts (the draft also as `checkText`, the
// compare draft also as `priorDraft`; absent optionals are null), the style
// and world bibles, characters, glossary (terms.json) and settings documents,
// `style` and `customStyle` from settings.json and `languageFrom` and
// `languageTo` from project.json (defaults "romance_drama", "", "English",
// "Burmese" when not strings), and empty `recentChapters` and `summaries`.
// Errors: "projectPath is required." for a blank path, before any read; else
// the first failed document read's text, with no partial context.
core::Result<core::Json> build_chapter_review_context(const ChapterReviewRequest& request);

struct ChapterProposalRequest {
  std::string_view project_path;
  std::string_view relative_path;  // of the chapter proposal, as given
  std::string_view chapter_id;
  std::string_view source_text;
  std::string_view current_translated;
  const core::Json& settings;
  std::string_view style;
  std::string_view custom_style;
  std::string_view language_from;
  std::string_view language_to;
};

// The proposal context: the caller's values (settings copied; no defaults of
// its own) plus `glossary` (terms.json) and `characters`. Errors as for the
// review context.
core::Result<core::Json> build_chapter_proposal_context(const ChapterProposalRequest& request);

}  // namespace talmosk::project_host
