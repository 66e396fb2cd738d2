/*
 * Builds chapter review and proposal contexts from a temporary project folder and checks them
 * against whole expected JSON objects. Each builder reads project documents, fills in defaults for
 * missing ones and merges in the caller's values. A document that does not parse fails the build
 * with a message naming that file. A blank project path is refused with the same message by both
 * builders. After rewriting a file, the project read cache must be invalidated before building
 * again.
 */
#include "project_host/chapters/review_contexts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "project_host/files/project_read_cache.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::project_host {
namespace review_contexts_test {

using core::Json;
using testing::TempDir;
using testing::write_file;

// Sets the required ids and texts; tests add optional fields such as production_task on the
// returned value.
ChapterReviewRequest review_request(std::string_view project_path) {
  return {.project_path = project_path, .project_id = "p1", .chapter_id = "c1", .source_text = "source",
          .draft_text = "draft"};
}

TEST(ReviewContext, DefaultsOfAProjectWithoutLanguagesOrSettings) {
  TempDir project;
  write_file(project / "project.json", R"({"name": "Novel"})");
  // summaries.json has an entry for c1, yet the expected "summaries" stays an empty array, so its
  // content does not reach the context.
  write_file(project / "summaries.json", R"([{"chapterId": "c1", "summary": "ignored"}])");
  write_file(project / "terms.json", R"([{"term": "Lord", "translation": "Sire"}])");
  const std::string path = project.path().string();
  auto context = build_chapter_review_context(review_request(path));
  ASSERT_TRUE(context.has_value()) << context.error();
  // Expected defaults: checkText copies draftText, unset optional fields are null, missing bibles
  // take default_project_json_document, missing characters give an empty array and missing
  // settings an empty object. Languages default to English and Burmese, and style defaults to
  // "romance_drama".
  const Json expected{
      {"projectId", "p1"},
      {"projectPath", path},
      {"chapterId", "c1"},
      {"sourceText", "source"},
      {"draftText", "draft"},
      {"checkText", "draft"},
      {"productionTask", nullptr},
      {"compareDraft", nullptr},
      {"priorDraft", nullptr},
      {"chapterNumber", nullptr},
      {"styleBible", default_project_json_document("style-bible.json")},
      {"worldBible", default_project_json_document("world-bible.json")},
      {"characters", Json::array()},
      {"glossary", Json::parse(R"([{"term": "Lord", "translation": "Sire"}])")},
      {"settings", Json::object()},
      {"style", "romance_drama"},
      {"customStyle", ""},
      {"languageFrom", "English"},
      {"languageTo", "Burmese"},
      {"recentChapters", Json::array()},
      {"summaries", Json::array()},
  };
  // Comparing the whole object also fails on any extra or missing key.
  EXPECT_EQ(*context, expected);
}

TEST(ReviewContext, CallerValuesAndProjectStrings) {
  TempDir project;
  // An empty language_to is kept as "" rather than replaced by the default.
  write_file(project / "project.json", R"({"language_from": "Japanese", "language_to": ""})");
  // A numeric style is not taken, so style stays "romance_drama". The string customStyle is taken,
  // and the full settings object, including unrelated "theme", is carried as is.
  write_file(project / "settings.json", R"({"style": 3, "customStyle": "terse", "theme": "dark"})");
  const std::string path = project.path().string();
  auto request = review_request(path);
  request.production_task = "revise";
  request.compare_draft = "earlier draft";
  request.chapter_number = 12;
  auto context = build_chapter_review_context(request);
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ((*context)["languageFrom"], "Japanese");
  EXPECT_EQ((*context)["languageTo"], "");
  EXPECT_EQ((*context)["style"], "romance_drama");
  EXPECT_EQ((*context)["customStyle"], "terse");
  EXPECT_EQ((*context)["settings"], Json::parse(R"({"style": 3, "customStyle": "terse", "theme": "dark"})"));
  EXPECT_EQ((*context)["productionTask"], "revise");
  EXPECT_EQ((*context)["compareDraft"], "earlier draft");
  // priorDraft mirrors compare_draft when no prior draft is given.
  EXPECT_EQ((*context)["priorDraft"], "earlier draft");
  EXPECT_EQ((*context)["chapterNumber"], 12);
}

TEST(ReviewContext, TheFirstBrokenDocumentFailsTheWholeContext) {
  // Each round uses a fresh folder with exactly one broken file, so the error must name that file.
  for (const char* file : {"project.json", "settings.json", "world-bible.json", "terms.json"}) {
    TempDir project;
    // A valid style bible is present in every round.
    write_file(project / "style-bible.json", "{}");
    write_file(project / file, "{broken");
    const std::string path = project.path().string();
    auto context = build_chapter_review_context(review_request(path));
    ASSERT_FALSE(context.has_value()) << file;
    // The message starts with the file name and "is not valid JSON (", followed by parser detail.
    EXPECT_TRUE(context.error().starts_with(std::string(file) + " is not valid JSON (")) << context.error();
  }
}

TEST(ProposalContext, CallerValuesAndProjectLists) {
  TempDir project;
  write_file(project / "terms.json", R"([{"term": "a"}])");
  // The proposal context must succeed despite this, because it reads terms and characters but not
  // project.json.
  write_file(project / "project.json", "{broken: the proposal context never reads it");
  const Json settings{{"style", "noir"}};
  const std::string path = project.path().string();
  auto context = build_chapter_proposal_context({.project_path = path,
                                                 .relative_path = ".tal-mosk/proposals/c1.json",
                                                 .chapter_id = "c1",
                                                 .source_text = "source",
                                                 .current_translated = "current",
                                                 .settings = settings,
                                                 .style = "noir",
                                                 .custom_style = "",
                                                 .language_from = "Korean",
                                                 .language_to = "English"});
  ASSERT_TRUE(context.has_value()) << context.error();
  const Json expected{
      {"projectPath", path},      {"relativePath", ".tal-mosk/proposals/c1.json"},
      {"chapterId", "c1"},        {"sourceText", "source"},
      {"currentTranslated", "current"}, {"settings", settings},
      {"style", "noir"},          {"customStyle", ""},
      {"languageFrom", "Korean"}, {"languageTo", "English"},
      {"glossary", Json::parse(R"([{"term": "a"}])")}, {"characters", Json::array()},
  };
  EXPECT_EQ(*context, expected);

  write_file(project / "characters.json", "[oops");
  // The path is dropped from the project read cache, so the next build reads the rewritten
  // characters.json.
  invalidate_project_read_cache(path);
  auto broken = build_chapter_proposal_context({.project_path = path,
                                                .relative_path = "",
                                                .chapter_id = "c1",
                                                .source_text = "",
                                                .current_translated = "",
                                                .settings = settings,
                                                .style = "",
                                                .custom_style = "",
                                                .language_from = "",
                                                .language_to = ""});
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("characters.json is not valid JSON (")) << broken.error();
}

TEST(ReviewAndProposalContexts, BlankProjectPathIsRefusedBeforeAnyRead) {
  const Json settings = Json::object();
  // A path of only spaces counts as blank, like the empty string.
  for (const char* path : {"", "   "}) {
    EXPECT_EQ(build_chapter_review_context(review_request(path)).error(), "projectPath is required.");
    EXPECT_EQ(build_chapter_proposal_context({.project_path = path,
                                              .relative_path = "",
                                              .chapter_id = "",
                                              .source_text = "",
                                              .current_translated = "",
                                              .settings = settings,
                                              .style = "",
                                              .custom_style = "",
                                              .language_from = "",
                                              .language_to = ""})
                  .error(),
              "projectPath is required.");
  }
}

}  // namespace review_contexts_test
}  // namespace talmosk::project_host
