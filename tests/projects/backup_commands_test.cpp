// The backup commands over a project's backup folder: plain and grouped
// lists, restoring the newest backup of a file, and pruning.
#include <filesystem>
#include <string>
#include <vector>

#include "project_host/files/project_read_cache.hpp"
#include "projects/operations_fixture.hpp"

namespace talmosk::testing {
namespace backup_commands_test {

using core::Json;
namespace fs = std::filesystem;

// Fixture for the backup commands. Its helpers build names inside the project's backup folder, so
// expected replies use the same names the test plants.
class BackupCommands : public OperationsTest {
 protected:
  fs::path backups() const { return project_ / ".tal-mosk" / "backups"; }
  // Every planted backup gets the same content unless a test passes its own. Tests that check
  // restores therefore give each backup distinct content.
  void plant_backup(const std::string& name, const std::string& content = "old") {
    write_file(backups() / name, content);
  }
  // Builds one item of the plain list as the command answers it: the bare file name and the full
  // path inside the backup folder.
  Json entry(const std::string& name) const {
    return Json{{"name", name}, {"path", (backups() / name).string()}};
  }
};

// Nothing is planted, so both list commands answer the same empty shape and pruning reports zero
// removals.
TEST_F(BackupCommands, AProjectWithoutBackupsListsNoneAndPrunesNothing) {
  const Json empty = {{"success", true}, {"backups", Json::array()}, {"hasBackups", false}};
  EXPECT_EQ(ok("list_project_backups_command", at_project()), empty);
  EXPECT_EQ(ok("list_project_backups_grouped", at_project()), empty);
  EXPECT_EQ(ok("prune_project_backups_command", at_project()), (Json{{"success", true}, {"removed", 0}}));
}

TEST_F(BackupCommands, ListsNewestFirstAndTheGroupedListNamesEachTarget) {
  // Most names are an encoded target, a dash, a number and ".bak". "nodash.bak" has no dash part,
  // and "ignored.txt" lacks the ".bak" suffix.
  for (const char* name : {"chapters_index.json-1700000000001.bak", "chapters_index.json-1700000000002.bak",
                           "my_notes.txt-1700000000003.bak", "nodash.bak", "ignored.txt"}) {
    plant_backup(name);
  }
  // The expected order is the reverse of the planting order, which here is also the reverse of
  // name order. "ignored.txt" is absent because only ".bak" files are listed.
  EXPECT_EQ(ok("list_project_backups_command", at_project()),
            (Json{{"success", true},
                  {"backups",
                   {entry("nodash.bak"), entry("my_notes.txt-1700000000003.bak"),
                    entry("chapters_index.json-1700000000002.bak"), entry("chapters_index.json-1700000000001.bak")}},
                  {"hasBackups", true}}));

  const Json grouped = ok("list_project_backups_grouped", at_project());
  std::vector<std::string> targets;
  // The grouped list decodes each name into a target by turning underscores into slashes, so
  // "my_notes.txt-1700000000003.bak" becomes "my/notes.txt". "nodash.bak" yields no target and is
  // left out.
  for (const Json& backup : grouped.at("backups")) targets.push_back(backup.at("target").get<std::string>());
  // The grouped list keeps one item per backup, not one per target, so "chapters/index.json"
  // appears twice.
  EXPECT_EQ(targets, (std::vector<std::string>{"my/notes.txt", "chapters/index.json", "chapters/index.json"}));
  EXPECT_EQ(grouped.at("backups")[0].at("path"), (backups() / "my_notes.txt-1700000000003.bak").string());

  // Only a name that encodes no file: the grouped list has nothing to show.
  for (const auto& file : fs::directory_iterator(backups())) fs::remove(file.path());
  plant_backup("nodash.bak");
  EXPECT_EQ(ok("list_project_backups_command", at_project()).at("hasBackups"), true);
  // With only "nodash.bak" left, the plain list still reports backups while the grouped list
  // reports none.
  EXPECT_EQ(ok("list_project_backups_grouped", at_project()).at("hasBackups"), false);
}

TEST_F(BackupCommands, RestoreCopiesTheNewestBackupAndDropsTheCachedDocument) {
  write_file(project_ / "settings.json", R"({"model":"current"})");
  // Two backups of the same file with distinct contents. The larger number in the name marks the
  // one the restore must pick.
  plant_backup("settings.json-1700000000001.bak", R"({"model":"older"})");
  plant_backup("settings.json-1700000000002.bak", R"({"model":"newest"})");
  const std::string project = project_.path().string();
  // This read fills the cache with the current document, so the later read shows whether the
  // restore dropped it.
  ASSERT_EQ(project_host::read_project_json_file(project, "settings.json")->at("model"), "current");

  // The reply names the backup file that was copied, here the one ending in 2.
  EXPECT_EQ(ok("restore_project_backup", at_project({{"relativePath", "settings.json"}})),
            (Json{{"success", true}, {"restoredBackup", "settings.json-1700000000002.bak"}}));
  EXPECT_EQ(read_file(project_ / "settings.json"), R"({"model":"newest"})");
  // The clock is pinned, so only the invalidation can make the cache read anew.
  EXPECT_EQ(project_host::read_project_json_file(project, "settings.json")->at("model"), "newest");
}

TEST_F(BackupCommands, RefusalsCarryTheTextsOfTheCore) {
  plant_backup("chapters_index.json-1700000000001.bak");
  // The planted backup encodes "chapters/index.json". Asking for "Index.json" with a capital
  // letter finds nothing, so the lookup is case-sensitive.
  EXPECT_EQ(refused("restore_project_backup", at_project({{"relativePath", "chapters/Index.json"}})),
            "No backup found for chapters/Index.json");
  // A backup whose name encodes a path out of the project is never copied out.
  plant_backup(".._outside.json-1700000000001.bak");
  // The planted name decodes to "../outside.json", which is refused before any copy.
  EXPECT_EQ(refused("restore_project_backup", at_project({{"relativePath", "../outside.json"}})),
            "relative path escapes project folder");
  EXPECT_FALSE(std::filesystem::exists(project_.path().parent_path() / "outside.json"));
  const std::string negative = refused("prune_project_backups_command", at_project({{"maxPerFile", -1}}));
  // Only the start of the message is pinned; the rest is left to the argument parser.
  EXPECT_TRUE(negative.starts_with("invalid args `maxPerFile`")) << negative;
}

TEST_F(BackupCommands, RestoreFromAChosenBackupStaysInsideTheBackupFolder) {
  write_file(project_ / "outline.json", R"({"arcs":["current"]})");
  plant_backup("outline.json-1700000000001.bak", R"({"arcs":["chosen"]})");
  plant_backup("outline.json-1700000000002.bak", R"({"arcs":["newest"]})");
  // The older of the two backups is chosen, so the reply and the restored content show that the
  // choice wins over the newest.
  const std::string chosen = (backups() / "outline.json-1700000000001.bak").string();
  EXPECT_EQ(ok("restore_project_backup_from_path_command",
               at_project({{"relativePath", "outline.json"}, {"backupPath", chosen}})),
            (Json{{"success", true}, {"restoredBackup", "outline.json-1700000000001.bak"}}));
  EXPECT_EQ(read_file(project_ / "outline.json"), R"({"arcs":["chosen"]})");

  // A file elsewhere is never copied into the project, even one that exists.
  write_file(project_ / "notes.bak", "not a backup");
  // The file lies inside the project but outside the backup folder. It is refused with the same
  // text as a path leaving the project.
  EXPECT_EQ(refused("restore_project_backup_from_path_command",
                    at_project({{"relativePath", "outline.json"}, {"backupPath", (project_ / "notes.bak").string()}})),
            "relative path escapes project folder");
  const std::string missing = (backups() / "outline.json-1700000000009.bak").string();
  // A path inside the backup folder that does not exist is refused, with its full path echoed in
  // the message.
  EXPECT_EQ(refused("restore_project_backup_from_path_command",
                    at_project({{"relativePath", "outline.json"}, {"backupPath", missing}})),
            "Backup file not found: " + missing);
  // Neither refusal changed the file restored from the chosen backup.
  EXPECT_EQ(read_file(project_ / "outline.json"), R"({"arcs":["chosen"]})");
}

TEST_F(BackupCommands, PruneKeepsTheNewestOfEachFile) {
  // Indices 10 to 21 give twelve outline backups, "...010.bak" through "...021.bak", beside one
  // terms backup.
  for (int index = 10; index < 22; ++index) plant_backup("outline.json-17000000000" + std::to_string(index) + ".bak");
  plant_backup("terms.json-1700000000001.bak");
  // A limit of 0 removes nothing here.
  EXPECT_EQ(ok("prune_project_backups_command", at_project({{"maxPerFile", 0}})).at("removed"), 0);
  // A null limit removes 2 of the 12 outline backups, leaving 10. The single terms backup is
  // untouched.
  EXPECT_EQ(ok("prune_project_backups_command", at_project({{"maxPerFile", nullptr}})).at("removed"), 2);
  // A limit of 1 removes 9 of the remaining 10 outline backups and keeps the one with the largest
  // number.
  EXPECT_EQ(ok("prune_project_backups_command", at_project({{"maxPerFile", 1}})).at("removed"), 9);
  std::vector<std::string> left;
  const Json listed = ok("list_project_backups_command", at_project());
  for (const Json& backup : listed.at("backups")) {
    left.push_back(backup.at("name").get<std::string>());
  }
  // Only the newest outline backup and the lone terms backup remain.
  EXPECT_EQ(left, (std::vector<std::string>{"terms.json-1700000000001.bak", "outline.json-1700000000021.bak"}));
}

}  // namespace backup_commands_test
}  // namespace talmosk::testing
