/*
 * Tests the project file commands. write_project_file backs up any file it replaces, keeps writes
 * inside the project folder, and strips keys from settings objects. load_chapter_bodies answers in
 * store order and writes its reply as text that must equal, byte for byte, the compact JSON of the
 * same rows. read_project_file_or_default falls back to a per-document default for missing,
 * unreadable or out-of-project files.
 */
#include <string>
#include <vector>

#include "core/json_reply.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "projects/commands.hpp"
#include "projects/project_file_defaults.hpp"
#include "projects/workspace_fixture.hpp"

namespace talmosk::testing {
namespace project_file_commands_test {

using core::Json;

class ProjectFileCommandsTest : public WorkspaceTest {
 protected:
  // Writes to the fixture's project folder, which is path_.
  core::Result<Json> write(const std::string& relative, const std::string& content) {
    return invoke("write_project_file", {{"projectPath", path_}, {"relativePath", relative}, {"content", content}});
  }
  core::Result<Json> bodies(const std::string& path, Json ids) {
    return invoke("load_chapter_bodies", {{"projectPath", path}, {"chapterIds", std::move(ids)}});
  }
};

TEST_F(ProjectFileCommandsTest, WritesBackUpAnyFileTheyReplace) {
  auto first = write("notes/a.txt", "one");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (Json{{"success", true}, {"backup", nullptr}}));
  auto second = write("notes/a.txt", "two");
  ASSERT_TRUE(second) << second.error();
  const std::string backup = (*second)["backup"].get<std::string>();
  // The backup goes under .tal-mosk/backups, with the relative path flattened: notes/a.txt becomes
  // notes_a.txt- followed by a suffix. The backup holds the earlier content.
  EXPECT_TRUE(backup.starts_with((project_ / ".tal-mosk" / "backups" / "notes_a.txt-").string())) << backup;
  EXPECT_EQ(read_file(backup), "one");
  EXPECT_EQ(get("notes/a.txt"), "two");

  // A parent escape and an absolute path are refused with the same message, and nothing is written
  // beside the project.
  const std::pair<std::string, std::string> refused[] = {
      {"../outside.txt", "relative path escapes project folder"},
      {"/etc/x", "relative path escapes project folder"},
  };
  for (const auto& [relative, error] : refused) {
    auto reply = write(relative, "x");
    ASSERT_FALSE(reply) << relative;
    EXPECT_EQ(reply.error(), error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path().parent_path() / "outside.txt"));
  auto relative = invoke("write_project_file", {{"projectPath", "rel"}, {"relativePath", "a"}, {"content", ""}});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "project path is not absolute");
}

TEST_F(ProjectFileCommandsTest, SettingsObjectsLoseTheirKeysAndSoDoTheirBackups) {
  put("settings.json", R"({"apiKey":"sk-old","model":"a"})");
  auto reply = write("settings.json", R"({"apiKey":"sk-new","geminiApiKey":"g","model":"b"})");
  ASSERT_TRUE(reply) << reply.error();
  // Both key fields are dropped and the rest is rewritten with two-space indentation. The backup
  // of the old file has its key stripped as well.
  EXPECT_EQ(get("settings.json"), "{\n  \"model\": \"b\"\n}");
  const std::string backup = read_file((*reply)["backup"].get<std::string>());
  EXPECT_EQ(backup.find("sk-old"), std::string::npos) << backup;
  // Text that is not an object is written as it stands.
  ASSERT_TRUE(write("settings.json", "not json"));
  EXPECT_EQ(get("settings.json"), "not json");
}

TEST_F(ProjectFileCommandsTest, ChapterBodiesComeInStoreOrder) {
  put("chapters/index.json", R"([{"id":"c1"},{"id":"c2"},{"id":"c3"}])");
  put("chapters/content/c1/source.md", "s1");
  put("chapters/content/c3/translated.md", "t3");
  // The answer for c3, missing, c1, c3 is c1 then c3: index order, unknown ids dropped, duplicates
  // answered once. c1 has only a source body and c3 only a translation.
  auto reply = bodies(path_, {"c3", "missing", "c1", "c3"});
  ASSERT_TRUE(reply) << reply.error();
  const Json& rows = (*reply)["chapters"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], "c1");
  EXPECT_EQ(rows[0]["original"], "s1");
  EXPECT_EQ(rows[1]["id"], "c3");
  EXPECT_EQ(rows[1]["translated"], "t3");

  // A path of only whitespace counts as absent.
  auto blank = bodies(" \t", Json::array());
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "projectPath is required.");
}

// The reply is written as text while the bodies are read: pinned, byte for
// byte, to the text of the JSON value the command answered before.
TEST_F(ProjectFileCommandsTest, ChapterBodiesAreWrittenAsTheirValueWasWritten) {
  // The rows include escaped quotes, nested values, a non-string title, a null, and an id shaped
  // like a path. The bodies include control characters, a long body, and a byte that is not valid
  // UTF-8, so every escaping path of the writer is exercised.
  put("chapters/index.json",
      R"([{"id":"c1","title":"One \"1\"","createdAt":"17","bookId":"b","volumeId":{"n":[1,2.5]}},)"
      R"({"id":"c2","title":7,"arcId":null},{"id":"c3"},{"id":"../c4"}])");
  put("chapters/content/c1/source.md", "Line \u00e9\n\t\"q\" \\ \x01 \x7F end");
  put("chapters/content/c1/translated.md", std::string(5000, 'x'));
  put("chapters/content/c2/source.md", "bad \xff");
  const std::vector<std::string> ids{"c3", "c1", "c2", "../c4", "missing"};
  auto rows = project_host::load_chapter_rows_by_ids(path_, ids);
  ASSERT_TRUE(rows) << rows.error();
  // The expected text is the compact JSON of the rows read directly from the chapter store.
  const std::string before = core::to_compact_json(Json{{"success", true}, {"chapters", *rows}});
  for (int round = 0; round < 2; ++round) {  // the second into the buffer the first handed back
    auto reply = projects::load_chapter_bodies(path_, ids);
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE(reply->is_written());
    EXPECT_EQ(reply->text(), before);
    // Hands the buffer back, so the next round writes into a reused buffer.
    core::give_back_reply_buffer(std::move(*reply).take_text());
  }
  // Going through the command table, the reply parses back to the same compact text.
  auto through_the_table = bodies(path_, ids);
  ASSERT_TRUE(through_the_table) << through_the_table.error();
  EXPECT_EQ(core::to_compact_json(*through_the_table), before);
}

TEST_F(ProjectFileCommandsTest, UnreadableDocumentsReadAsTheirDefaults) {
  put("terms.json", "[broken");
  put("characters.json", "  ");
  put("summaries.json", R"("a string")");
  using projects::read_project_file_or_default;
  // Broken JSON and blank text both fall back to an empty array. Valid JSON of another type, such
  // as a string, is returned as it is.
  EXPECT_EQ(read_project_file_or_default(path_, "terms.json"), Json::array());
  EXPECT_EQ(read_project_file_or_default(path_, "characters.json"), Json::array());
  EXPECT_EQ(read_project_file_or_default(path_, "summaries.json"), Json("a string"));
  EXPECT_EQ(read_project_file_or_default(path_, "outline.json"), Json::object());
  // A missing document, an escaping name and a relative project path each get their document's
  // default.
  EXPECT_EQ(read_project_file_or_default(path_, "../x.json"), Json::object());
  EXPECT_EQ(read_project_file_or_default("relative", "decision-ledger.json"), Json::array());

  const Json world = read_project_file_or_default(path_, "world-bible.json");
  EXPECT_TRUE(world["promptMemory"].get<std::string>().starts_with("## World bible workspace\n\n"));
  EXPECT_EQ(world["entries"], Json::array());
  EXPECT_EQ(world["changeRecords"], Json::array());
  const Json style = read_project_file_or_default(path_, "style-bible.json");
  // The style bible default has 12 keys, three of which are doNotRules entries.
  EXPECT_EQ(style.size(), 12u);
  ASSERT_EQ(style["doNotRules"].size(), 3u);
  EXPECT_EQ(style["doNotRules"][2], "Do not echo long spans of English source in Burmese output.");
}

}  // namespace project_file_commands_test
}  // namespace talmosk::testing
