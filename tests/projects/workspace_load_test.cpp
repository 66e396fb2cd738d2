/*
 * Runs load_project_workspace through the fixture's router against a temporary project and checks
 * the whole reply. The cases cover refusals for a blank, relative or file-less path; the defaults
 * a blank project file yields; catalog rows from the split chapter store; the first-look paging;
 * parse failures; and an interrupted batch save that is completed before anything is read.
 */
#include <string>

#include "projects/workspace_fixture.hpp"

namespace talmosk::testing {
namespace workspace_load_test {

using core::Json;

class WorkspaceLoadTest : public WorkspaceTest {
 protected:
  // Sends only projectPath, so every reply here is a whole load, never a first look.
  core::Result<Json> load(const std::string& path) { return invoke("load_project_workspace", {{"projectPath", path}}); }
};

TEST_F(WorkspaceLoadTest, BlankPathAndFoldersWithoutProjectFile) {
  // A path of spaces counts as blank, so it fails as a result rather than being looked up.
  auto blank = load("   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "projectPath is required.");

  // A folder without the project file is a successful reply carrying success false, not a failed
  // result.
  const Json not_found = {{"success", false}, {"error", "project.json not found"}};
  EXPECT_EQ(load(path_), not_found);
  // A directory named project.json does not count as the project file, so the answer is the same.
  std::filesystem::create_directories(project_ / "project.json");
  EXPECT_EQ(load(path_), not_found);
}

// A save cut short by a killed process left a ready journal, one entry
// renamed and one still staged, and an orphaned staging file: the load
// completes the save before it reads, and leaves no staging file behind.
TEST_F(WorkspaceLoadTest, ASaveCutShortIsCompletedBeforeTheLoadReads) {
  put("project.json", "{}");
  put("terms.json", R"([{"term":"new"}])");
  put("characters.json", "[]");
  put("characters.tmp-batch-17", R"([{"name":"new"}])");
  put("outline.tmp-write", "orphan");
  // A killed extraction's keeper left its staging file; its kept answer and the backups stay.
  put(".tal-mosk/world-extraction/0ab1.tmp-write", "{\"answers\":");
  put(".tal-mosk/world-extraction/0ab1.json", "{}");
  // A staging-style name inside the backups folder is a backup and must survive the sweep.
  put(".tal-mosk/backups/outline.tmp-write", "a backup is never swept");
  // The journal pairs each staging file with its target; terms.json already holds the new text, as
  // if its rename finished, while characters.json still waits on its staging file.
  put(".tal-mosk/batches/cut.json", R"({"entries":[{"staging":"terms.tmp-batch-17","target":"terms.json"},)"
                                    R"({"staging":"characters.tmp-batch-17","target":"characters.json"}]})");
  // The empty .ready marker beside the journal marks the batch as ready to be completed on load.
  put(".tal-mosk/batches/cut.ready", "");
  auto reply = load(path_);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["characters"], Json::parse(R"([{"name":"new"}])"));
  EXPECT_EQ((*reply)["terms"], Json::parse(R"([{"term":"new"}])"));
  EXPECT_FALSE(exists("characters.tmp-batch-17"));
  EXPECT_FALSE(exists("outline.tmp-write"));
  EXPECT_FALSE(exists(".tal-mosk/world-extraction/0ab1.tmp-write"));
  EXPECT_TRUE(exists(".tal-mosk/world-extraction/0ab1.json"));
  EXPECT_TRUE(exists(".tal-mosk/backups/outline.tmp-write"));
  // Once the batch is completed, both the journal and its marker are gone.
  EXPECT_TRUE(std::filesystem::is_empty(project_ / ".tal-mosk" / "batches"));
}

TEST_F(WorkspaceLoadTest, AProjectWithABlankProjectFileLoadsEveryDefault) {
  // Whitespace alone counts as an empty project file, so every document falls back to its default.
  put("project.json", " \n\t ");
  auto reply = load(path_);
  ASSERT_TRUE(reply) << reply.error();
  const Json expected = {
      {"success", true},
      {"project", Json::object()},
      {"chapters", Json::object()},  // no chapter store at all: the missing backup's default
      {"chapterStructure", Json::object()},
      {"chaptersHydration", "full"},
      {"characters", Json::array()},
      {"terms", Json::array()},
      {"models", Json::object()},
      {"summaries", Json::array()},
      {"settings", Json::object()},
      {"styleBible", {{"project", ""}}},
      {"worldBible", {{"promptMemory", ""}, {"entries", Json::array()}, {"changeRecords", Json::array()}}},
      {"outline", {{"arcs", Json::array()}, {"chapters", Json::array()}, {"timelineNotes", Json::array()}}},
  };
  EXPECT_EQ(*reply, expected);
}

TEST_F(WorkspaceLoadTest, SplitStoreGivesCatalogRowsAndSettingsLoseTheirKeys) {
  put("project.json", R"({"title":"Book"})");
  // An index.json under chapters marks the split store, which loads as catalog rows without
  // bodies.
  put("chapters/index.json", R"([{"id":"c1","title":"One"},{"id":"c2","title":"Two"}])");
  put("chapters/content/c1/source.md", "source one");
  put("chapters/content/c2/translated.md", "translated two");
  // apiKey, geminiApiKey and __runtimeSecrets are dropped; the secret reference and other keys
  // pass through.
  put("settings.json",
      R"({"apiKey":"sk-plain","geminiApiKey":"g-plain","__runtimeSecrets":{"openai":"x"},"openaiSecretRef":"openai:default","model":"m"})");
  auto reply = load(path_);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["chaptersHydration"], "catalog");
  EXPECT_EQ((*reply)["settings"], (Json{{"openaiSecretRef", "openai:default"}, {"model", "m"}}));
  const Json& rows = (*reply)["chapters"];
  ASSERT_EQ(rows.size(), 2u);
  // Bodies come back empty; hasSource and hasTranslated say which content files exist, here c1
  // with a source only.
  EXPECT_EQ(rows[0]["original"], "");
  EXPECT_EQ(rows[0]["hasSource"], true);
  EXPECT_EQ(rows[0]["hasTranslated"], false);
  EXPECT_EQ(rows[1]["translated"], "");
  EXPECT_EQ(rows[1]["hasSource"], false);
  EXPECT_EQ(rows[1]["hasTranslated"], true);
}

// A first look at a book answers its first rows and how many the whole
// catalog holds, on either store, and leaves the sweep to the whole load.
TEST_F(WorkspaceLoadTest, AFirstLookAnswersTheFirstRowsAndTheWholeCount) {
  put("project.json", "{}");
  // The "../bad" id is left out, so four index entries give a count of 3 and the second row is c2.
  put("chapters/index.json", R"([{"id":"c1","title":"One"},{"id":"../bad"},{"id":"c2"},{"id":"c3"}])");
  put("chapters/content/c2/source.md", "two");
  put("outline.tmp-write", "orphan");
  const auto first_look = [&](int rows) {
    return invoke("load_project_workspace", {{"projectPath", path_}, {"firstChapters", rows}});
  };
  // Two rows asked for: c1 and c2, each a catalog row with an empty body and its flags.
  auto reply = first_look(2);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["chapterCount"], 3);
  ASSERT_EQ((*reply)["chapters"].size(), 2u);
  EXPECT_EQ((*reply)["chapters"][1]["id"], "c2");
  EXPECT_EQ((*reply)["chapters"][1]["hasSource"], true);
  EXPECT_EQ((*reply)["chapters"][1]["original"], "");
  // The first look leaves the orphaned staging file in place; only the whole load sweeps it.
  EXPECT_TRUE(exists("outline.tmp-write"));
  auto whole = load(path_);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ((*whole)["chapters"].size(), 3u);
  // chapterCount appears only in a first-look reply.
  EXPECT_FALSE(whole->contains("chapterCount"));
  EXPECT_FALSE(exists("outline.tmp-write"));

  std::filesystem::remove_all(project_ / "chapters");
  // On the single-file store a first look of 1 returns the first chapter whole, original text
  // included.
  put("chapters.json", R"([{"id":"a","original":"A"},{"id":"b","original":"B"}])");
  auto single = first_look(1);
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ((*single)["chapterCount"], 2);
  EXPECT_EQ((*single)["chapters"], Json::parse(R"([{"id":"a","original":"A"}])"));
}

TEST_F(WorkspaceLoadTest, AnInvalidDocumentFailsTheWholeLoad) {
  put("project.json", "{}");
  put("terms.json", "[1, 2");
  auto reply = load(path_);
  ASSERT_FALSE(reply);
  // The message names the file and opens a parenthesised parse detail.
  EXPECT_TRUE(reply.error().starts_with("terms.json is not valid JSON (")) << reply.error();
}

TEST_F(WorkspaceLoadTest, ABrokenSettingsFileIsReportedWithoutQuotingAKey) {
  put("project.json", "{}");
  // An unterminated string holding a key: the parse error must not echo any of the file's text.
  put("settings.json", R"({"apiKey": "sk-secret-value-never-shown)");
  auto reply = load(path_);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("settings.json is not valid JSON (")) << reply.error();
  EXPECT_EQ(reply.error().find("sk-secret"), std::string::npos) << reply.error();
}

TEST_F(WorkspaceLoadTest, ARelativeProjectPathIsRefusedByTheGuard) {
  put("project.json", "{}");
  const std::filesystem::path previous = std::filesystem::current_path();
  // From the parent folder the bare folder name would resolve to the project, yet the guard still
  // refuses it.
  std::filesystem::current_path(dir_.path().parent_path());
  auto reply = load(project_.filename().string());
  // The working directory is restored before any assertion, so a failed ASSERT cannot leave it
  // changed for later tests.
  std::filesystem::current_path(previous);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "project path is not absolute");
}

}  // namespace workspace_load_test
}  // namespace talmosk::testing
