/*
 * Builds the JSON contexts that the output checks run on: one for a chapter draft under review and
 * one for a chapter proposal. Each builder refuses a blank project path, fills a context from the
 * request's values, and then adds project documents from a fixed table through put_documents. That
 * step stops at the first failed read, and the caller then gets only the error. The review builder
 * also reads project.json and settings.json first and copies a few string members out of them with
 * put_strings, using fixed fallbacks.
 */
#include "project_host/chapters/review_contexts.hpp"

#include <array>
#include <utility>

#include "core/unicode.hpp"
#include "project_host/files/project_read_cache.hpp"

namespace talmosk::project_host {
namespace {

// Pairs a context member name with the project file whose parsed JSON becomes that member's value.
struct DocumentMember {
  std::string_view member;
  std::string_view file;
};

// Read in this order; the first failure ends the build.
constexpr std::array<DocumentMember, 4> kReviewDocuments{{
    {"styleBible", "style-bible.json"},
    {"worldBible", "world-bible.json"},
    {"characters", "characters.json"},
    {"glossary", "terms.json"},
}};

// terms.json is read before characters.json, so its error is the one reported when both reads
// would fail.
constexpr std::array<DocumentMember, 2> kProposalDocuments{{
    {"glossary", "terms.json"},
    {"characters", "characters.json"},
}};

// One string member copied from a document key, with the value to use when core::string_at yields
// nothing for that key.
struct StringDefault {
  std::string_view member;  // in the context
  std::string_view key;     // in the document
  std::string_view fallback;
};

constexpr std::array<StringDefault, 2> kProjectStrings{{
    {"languageFrom", "language_from", "English"},
    {"languageTo", "language_to", "Burmese"},
}};

constexpr std::array<StringDefault, 2> kSettingsStrings{{
    {"style", "style", "romance_drama"},
    {"customStyle", "customStyle", ""},
}};

template <std::size_t N>
void put_strings(core::Json& context, const core::Json& document, const std::array<StringDefault, N>& table) {
  for (const auto& row : table) {
    // Each row assigns context[member], so a later row with the same member would win; for
    // example, a project.json without language_to gives languageTo "Burmese".
    context[std::string(row.member)] = core::string_at(document, row.key).value_or(std::string(row.fallback));
  }
}

template <std::size_t N>
core::Result<void> put_documents(core::Json& context, std::string_view project_path,
                                 const std::array<DocumentMember, N>& table) {
  for (const auto& row : table) {
    auto document = read_project_json_file(project_path, row.file);
    // The read's own error is moved out as the result. Members added before the failure remain in
    // the context, but both builders drop it.
    if (!document) return core::fail(std::move(document.error()));
    context[std::string(row.member)] = std::move(*document);
  }
  return {};
}

constexpr std::string_view kReviewProjectPathRequired = "projectPath is required.";

}  // namespace

core::Result<core::Json> build_chapter_review_context(const ChapterReviewRequest& request) {
  // Checked before any file is read, so a blank path never reaches the read cache.
  if (core::is_blank(request.project_path)) return core::fail(std::string(kReviewProjectPathRequired));
  auto project = read_project_json_file(request.project_path, "project.json");
  if (!project) return core::fail(std::move(project.error()));
  // Failure order is project.json, then settings.json, then the review documents in table order.
  auto settings = read_project_json_file(request.project_path, "settings.json");
  if (!settings) return core::fail(std::move(settings.error()));

  // checkText repeats draftText and priorDraft repeats compareDraft; an absent optional becomes
  // null.
  core::Json context{
      {"projectId", request.project_id},
      {"projectPath", request.project_path},
      {"chapterId", request.chapter_id},
      {"sourceText", request.source_text},
      {"draftText", request.draft_text},
      {"checkText", request.draft_text},
      {"productionTask", core::text_or_null(request.production_task)},
      {"compareDraft", core::text_or_null(request.compare_draft)},
      {"priorDraft", core::text_or_null(request.compare_draft)},
      {"chapterNumber", request.chapter_number ? core::Json(*request.chapter_number) : core::Json()},
  };
  if (auto read = put_documents(context, request.project_path, kReviewDocuments); !read) {
    return core::fail(std::move(read.error()));
  }
  // Must run before settings is moved into the context below, since put_strings reads from
  // *settings.
  put_strings(context, *project, kProjectStrings);
  put_strings(context, *settings, kSettingsStrings);
  context["settings"] = std::move(*settings);
  // Always empty arrays here; the caller may fill them before running the checks.
  context["recentChapters"] = core::Json::array();
  context["summaries"] = core::Json::array();
  return context;
}

core::Result<core::Json> build_chapter_proposal_context(const ChapterProposalRequest& request) {
  if (core::is_blank(request.project_path)) return core::fail(std::string(kReviewProjectPathRequired));
  // settings is copied from the caller's referenced JSON; every string is taken as given, with no
  // defaults.
  core::Json context{
      {"projectPath", request.project_path},
      {"relativePath", request.relative_path},
      {"chapterId", request.chapter_id},
      {"sourceText", request.source_text},
      {"currentTranslated", request.current_translated},
      {"settings", request.settings},
      {"style", request.style},
      {"customStyle", request.custom_style},
      {"languageFrom", request.language_from},
      {"languageTo", request.language_to},
  };
  if (auto read = put_documents(context, request.project_path, kProposalDocuments); !read) {
    return core::fail(std::move(read.error()));
  }
  return context;
}

}  // namespace talmosk::project_host
