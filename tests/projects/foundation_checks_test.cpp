// The foundation judgement, directly and through the sidecar.
#include "projects/foundation_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chapters/chapter_storage_fixture.hpp"

namespace talmosk::projects {
namespace foundation_checks_test {

using core::Json;

// A set of documents that passes with no findings: one titled chapter c1 with a summary pointing
// at it, one term, and settings holding only a secret reference.
Json sound_files() {
  return Json{{"project", {{"name", "Book"}, {"language_from", "en"}, {"language_to", "th"}}},
              {"chapters", Json::array({{{"id", "c1"}, {"title", "One"}}})},
              {"characters", Json::array()},
              {"terms", Json::array({{{"source", "x"}}})},
              {"summaries", Json::array({{{"chapterId", "c1"}}})},
              {"settings", {{"openaiSecretRef", "openai:default"}}}};
}

// Collects finding codes in the order the judgement reports them.
Json codes(const Json& result) {
  Json list = Json::array();
  for (const Json& finding : result.at("integrityFindings")) list.push_back(finding.at("code"));
  return list;
}

TEST(FoundationChecks, ASoundProjectPasses) {
  // Counts are the lengths of the four lists.
  EXPECT_EQ(judge_foundation_files(sound_files()),
            (Json{{"ok", true},
                  {"blocking", false},
                  {"integrityFindings", Json::array()},
                  {"errors", Json::array()},
                  {"counts", {{"chapters", 1}, {"characters", 0}, {"terms", 1}, {"summaries", 1}}}}));
}

TEST(FoundationChecks, FindingsByDocument) {
  struct Case {
    const char* member;
    Json value;
    Json codes;
    bool blocking;
  };
  // Each case replaces one document of the sound set and states the exact codes and whether they
  // block. A blank name " " counts as missing, and an empty geminiApiKey is not flagged.
  const std::vector<Case> cases = {
      {"project", Json{{"name", " "}, {"language_from", "en"}, {"language_to", "th"}}, {"project_name_missing"}, false},
      {"project", Json{{"name", "B"}}, {"project_source_language_missing", "project_target_language_missing"}, true},
      {"chapters", Json::array({{{"id", "c1"}, {"title", "A"}}, {{"id", "c1"}, {"title", "B"}}}),
       {"chapter_id_duplicate"}, true},
      {"chapters", Json::array({{{"id", "a/b"}, {"title", "A"}}, {{"title", "B"}}}),
       {"chapter_id_unsafe", "chapter_id_missing", "summary_chapter_unknown"}, true},
      {"chapters", Json::array({{{"id", "c1"}}}), {"chapter_title_missing"}, false},
      {"summaries", Json::array({{{"chapterId", "gone"}}}), {"summary_chapter_unknown"}, false},
      {"settings", Json{{"apiKey", "sk-live-123"}, {"geminiApiKey", ""}, {"__runtimeSecrets", {{"openai", "k"}}}},
       {"settings_plaintext_key", "settings_runtime_secrets"}, false},
  };
  for (const Case& row : cases) {
    Json files = sound_files();
    // In the fourth case the only chapters are "a/b" and one with no id. The summary of c1 then
    // points at no chapter and adds a third code.
    files[row.member] = row.value;
    const Json result = judge_foundation_files(files);
    EXPECT_EQ(codes(result), row.codes) << row.member << " " << row.value;
    EXPECT_EQ(result.at("blocking"), row.blocking) << row.member << " " << row.value;
    // In every case here ok stays true; findings, even blocking ones, leave it set, while shape
    // errors below clear it.
    EXPECT_EQ(result.at("ok"), true);
  }
}

TEST(FoundationChecks, ADocumentOfTheWrongShapeIsAnError) {
  Json files = sound_files();
  // terms becomes an object instead of an array, and settings is removed.
  files["terms"] = Json{{"x", 1}};
  files.erase("settings");
  const Json result = judge_foundation_files(files);
  EXPECT_EQ(result.at("ok"), false);
  EXPECT_EQ(result.at("blocking"), true);
  // Errors follow document order, terms before settings, and each names the file and the JSON type
  // it should have.
  EXPECT_EQ(result.at("errors"), (Json::array({"terms.json is missing or not a JSON array.",
                                               "settings.json is missing or not a JSON object."})));
  // A document that failed its shape check gets no count.
  EXPECT_FALSE(result.at("counts").contains("terms"));

  // The host's reading of a project without chapters.json or its backup.
  files = sound_files();
  // An empty object for chapters is accepted as no chapters, with a count of 0. Summaries are
  // emptied so none points at a missing chapter.
  files["chapters"] = Json::object();
  files["summaries"] = Json::array();
  EXPECT_EQ(judge_foundation_files(files).at("ok"), true);
  EXPECT_EQ(judge_foundation_files(files).at("counts").at("chapters"), 0);
}

}  // namespace foundation_checks_test
}  // namespace talmosk::projects

namespace talmosk::testing {
namespace foundation_checks_test {

using core::Json;

// Through the sidecar, a key left in settings.json is named but its value
// appears nowhere in the answer.
TEST_F(ChapterStorageTest, TheScanNeverRepeatsASecretValue) {
  // Two keys with non-empty values are left in settings.
  const Json files = {{"project", {{"name", "B"}, {"language_from", "en"}, {"language_to", "my"}}},
                      {"chapters", Json::array()},
                      {"characters", Json::array()},
                      {"terms", Json::array()},
                      {"summaries", Json::array()},
                      {"settings", {{"apiKey", "sk-live-do-not-leak"}, {"geminiApiKey", "AIza-do-not-leak"}}}};
  auto result = runtime::call_backend_worker("scan_project_foundation", Json{{"files", files}});
  ASSERT_TRUE(result) << result.error();
  // The worker still reports findings for this project.
  EXPECT_EQ(result->at("integrityFindings").size(), 2U);
  // The whole dumped answer is searched, so neither value may appear in any message.
  EXPECT_EQ(result->dump().find("do-not-leak"), std::string::npos);
  // A request without files is refused with an error, not answered with a result.
  EXPECT_EQ(runtime::call_backend_worker("scan_project_foundation", Json::object()).error(), "files is required.");
}

}  // namespace foundation_checks_test
}  // namespace talmosk::testing
