/*
 * Runs save_project_workspace through the fixture's router and checks what ends up on disk. Every
 * member of a batch is validated before anything is written, so a refused batch leaves the folder
 * empty. Object values are written as indented JSON, while string values are written verbatim.
 * Replaced files may be backed up, and keys are removed from settings and from settings backups.
 */
#include <string>

#include "projects/workspace_fixture.hpp"

namespace talmosk::testing {
namespace workspace_save_test {

using core::Json;

class WorkspaceSaveTest : public WorkspaceTest {
 protected:
  core::Result<Json> save(Json files) {
    return invoke("save_project_workspace", {{"projectPath", path_}, {"files", std::move(files)}});
  }
};

TEST_F(WorkspaceSaveTest, RefusedBatchesWriteNothing) {
  // 160 characters is the longest chapter id accepted; 161 is refused as unsupported, as the table
  // and the final save show.
  const std::string id160(160, 'a');
  const std::string id161(161, 'a');
  const std::string unsupported = "Unsupported workspace file: ";
  // Covers a non-object files value, names outside the accepted set (space in the id, other file
  // names, an extra folder, letter case), an escape through "..", and a backslash path that
  // duplicates its slash form.
  const std::pair<Json, std::string> cases[] = {
      {Json(nullptr), "files must be a JSON object keyed by relative path."},
      {Json::array(), "files must be a JSON object keyed by relative path."},
      {Json("project.json"), "files must be a JSON object keyed by relative path."},
      {{{"chapters/content/ch 1/source.md", "x"}}, unsupported + "chapters/content/ch 1/source.md"},
      {{{"chapters/content/ch-1/notes.md", "x"}}, unsupported + "chapters/content/ch-1/notes.md"},
      {{{"chapters/content/ch-1/x/source.md", "x"}}, unsupported + "chapters/content/ch-1/x/source.md"},
      {{{"notes.txt", "x"}}, unsupported + "notes.txt"},
      {{{"Project.json", "x"}}, unsupported + "Project.json"},
      {{{"chapters/content/" + id161 + "/source.md", "x"}}, unsupported + "chapters/content/" + id161 + "/source.md"},
      {{{"chapters/content/../source.md", "x"}}, "relative path escapes project folder"},
      {{{"chapters\\content\\c\\source.md", "x"}, {"chapters/content/c/source.md", "y"}},
       "Duplicate workspace file: chapters\\content\\c\\source.md"},
      // Checked before anything is written: the earlier member is not written either.
      {{{"a.json", "x"}, {"terms.json", "[]"}}, unsupported + "a.json"},
      {{{"characters.json", "[]"}, {"zz.json", "x"}}, unsupported + "zz.json"},
  };
  for (const auto& [files, error] : cases) {
    auto reply = save(files);
    ASSERT_FALSE(reply) << files.dump();
    EXPECT_EQ(reply.error(), error) << files.dump();
  }
  // Each batch above held a valid member alongside a refused one or failed outright, and the
  // folder is still empty, so no member of a refused batch was written.
  EXPECT_TRUE(std::filesystem::is_empty(project_));

  auto long_id = save({{"chapters/content/" + id160 + "/source.md", "body"}});
  ASSERT_TRUE(long_id) << long_id.error();
  EXPECT_EQ(get("chapters/content/" + id160 + "/source.md"), "body");
}

TEST_F(WorkspaceSaveTest, EmptyBatchSucceedsWithoutAProjectPath) {
  // With nothing to write the empty path is never checked, yet a non-empty batch with a relative
  // path is refused.
  auto reply = invoke("save_project_workspace", {{"projectPath", ""}, {"files", Json::object()}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (Json{{"success", true}}));
  auto relative = invoke("save_project_workspace", {{"projectPath", "rel"}, {"files", {{"terms.json", "[]"}}}});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "project path is not absolute");
}

TEST_F(WorkspaceSaveTest, SplitStoreRefusesTheSingleFileChapters) {
  // An index.json under chapters puts the project on the split store, so chapters.json is refused
  // and the whole batch with it.
  put("chapters/index.json", "[]");
  auto reply = save({{"chapters.json", Json::array()}, {"characters.json", Json::array()}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "This project uses v2 chapter storage; save chapters with saveChapterContentStore.");
  EXPECT_FALSE(exists("characters.json"));
}

TEST_F(WorkspaceSaveTest, ContentsBackupsAndSecrets) {
  put("outline.json", "old outline");
  put("terms.json", "old terms");
  put("settings.json", R"({"model":"old"})");
  // Object values are written as indented JSON, string values as raw text, and the backslash
  // chapter path lands at its slash form.
  auto reply = save({{"project.json", {{"a", 1}}},
                     {"terms.json", " raw \u00e9 text"},
                     {"outline.json", {{"arcs", Json::array()}}},
                     {"settings.json", {{"apiKey", "sk-x"}, {"__runtimeSecrets", {{"openai", "k"}}}, {"model", "m"}}},
                     {"chapters\\content\\ch-1\\source.md", "body"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (Json{{"success", true}}));
  EXPECT_EQ(get("project.json"), "{\n  \"a\": 1\n}");
  EXPECT_EQ(get("terms.json"), " raw \u00e9 text");
  EXPECT_EQ(get("settings.json"), "{\n  \"model\": \"m\"\n}");
  EXPECT_EQ(get("chapters/content/ch-1/source.md"), "body");
  // Of the three files replaced, outline.json and settings.json got one backup each and terms.json
  // none.
  EXPECT_EQ(backups_of("outline.json-"), 1);
  EXPECT_EQ(backups_of("settings.json-"), 1);
  EXPECT_EQ(backups_of("terms.json-"), 0);

  // Settings text is kept as given unless it holds a key.
  ASSERT_TRUE(save({{"settings.json", "{ \"model\" : \"n\" }"}}));
  // Settings text without a key is kept byte for byte.
  EXPECT_EQ(get("settings.json"), "{ \"model\" : \"n\" }");
  ASSERT_TRUE(save({{"settings.json", R"({"geminiApiKey":"g-x","model":"n"})"}}));
  // Text holding geminiApiKey is parsed, the key dropped, and the rest rewritten as indented JSON.
  EXPECT_EQ(get("settings.json"), "{\n  \"model\": \"n\"\n}");
}

// The settings.json a save replaces may hold a plaintext key; its backup
// must not, or a later restore would bring the key back.
TEST_F(WorkspaceSaveTest, AReplacedSettingsFileLeavesNoKeyInItsBackup) {
  // The existing settings file holds a plaintext key that the backup must not carry.
  put("settings.json", R"({"apiKey":"sk-planted-key","model":"old"})");
  ASSERT_TRUE(save({{"settings.json", {{"model", "m"}}}, {"terms.json", "[]"}}));
  ASSERT_EQ(backups_of("settings.json-"), 1);
  for (const auto& entry : std::filesystem::directory_iterator(project_ / ".tal-mosk" / "backups")) {
    const std::string kept = read_file(entry.path());
    EXPECT_EQ(kept.find("sk-planted-key"), std::string::npos) << kept;
    // The backup still keeps the rest of the old settings, here the model "old".
    EXPECT_NE(kept.find("\"old\""), std::string::npos) << kept;
  }
}

TEST_F(WorkspaceSaveTest, ALoadAfterASaveSeesTheSavedDocuments) {
  put("project.json", "{}");
  put("terms.json", R"([{"term":"old"}])");
  // A load before the save, so the second load must reflect the write rather than what the first
  // one read.
  auto before = invoke("load_project_workspace", {{"projectPath", path_}});
  ASSERT_TRUE(before) << before.error();
  ASSERT_TRUE(save({{"terms.json", Json::array({{{"term", "new"}}})}}));
  auto after = invoke("load_project_workspace", {{"projectPath", path_}});
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["terms"], Json::array({{{"term", "new"}}}));
}

}  // namespace workspace_save_test
}  // namespace talmosk::testing
