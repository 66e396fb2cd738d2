/*
 * Tests the project backup functions: how backup file names parse into keys, taking backups with
 * backup_project_file, listing and pruning them per key, and restoring either the newest backup of
 * a key or one named by path. The fixture creates a project folder inside a temporary directory
 * and installs a manual clock starting at kStart, so each backup name carries a predictable
 * millisecond stamp. take_backups advances that clock by one millisecond before each backup.
 * Several cases check that links or paths leading out of the project are refused. Others check
 * that settings.json backups lose their key fields.
 */
#include "project_host/files/project_backups.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/clock.hpp"
#include "project_host/files/project_writes.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::project_host {
namespace project_backups_test {

namespace fs = std::filesystem;
using talmosk::testing::read_file;
using talmosk::testing::TempDir;
using talmosk::testing::write_file;

// 1'700'000'000'000 ms, so after one advance the first backup is stamped 1700000000001; the
// expected names below follow from this.
const core::SystemTime kStart{std::chrono::milliseconds(1'700'000'000'000)};

std::string error_text(const ProjectPathError& error) { return display_project_path_error(error); }

class ProjectBackups : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(project_dir()); }
  fs::path project_dir() const { return root_ / "novel"; }
  std::string project() const { return project_dir().string(); }
  fs::path backups() const { return project_dir() / ".tal-mosk" / "backups"; }

  // Takes `count` backups of the file, one millisecond apart.
  void take_backups(const std::string& relative, int count) {
    // The file is written once, so every backup in the loop copies the same content; only the
    // one-millisecond advance gives each its own name.
    write_file(project_dir() / relative, "content of " + relative);
    for (int i = 0; i < count; ++i) {
      clock_.advance(std::chrono::milliseconds(1));
      ASSERT_TRUE(backup_project_file(project(), relative));
    }
  }
  std::vector<std::string> listed_names() {
    auto listed = list_project_backup_files(project());
    EXPECT_TRUE(listed);
    std::vector<std::string> names;
    // value_or turns a failed listing into an empty list; the EXPECT above has already recorded
    // the failure.
    for (const ProjectBackupFile& file : listed.value_or(std::vector<ProjectBackupFile>{})) names.push_back(file.name);
    return names;
  }

  TempDir root_;
  core::ManualClock clock_{kStart};
  // Members are built in declaration order, so the scope installing clock_ starts after clock_
  // exists and ends before clock_ is destroyed.
  core::ScopedClock scoped_clock_{clock_};
};

TEST(BackupNames, KeysParseFromTheLastDash) {
  // Names that do not end in "-<stamp>.bak" yield nullopt, as with "notes.bak" and the trailing
  // ".tmp". A bare "-17.bak" yields an empty key.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"style-bible.json-1700000000000.bak", "style-bible.json"},
      {"chapters_index.json-17.bak", "chapters_index.json"},
      {"-17.bak", ""},
      {"notes.bak", std::nullopt},
      {"outline.json-17.bak.tmp", std::nullopt},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(parse_backup_file_name(name), key) << name;
  // The key's underscores become slashes, so "chapters_content_c_1_source.md" maps to
  // "chapters/content/c/1/source.md".
  EXPECT_EQ(backup_key_to_relative_path("chapters_content_c_1_source.md-1700000000000.bak"),
            "chapters/content/c/1/source.md");
  EXPECT_EQ(backup_key_to_relative_path("notes.bak"), std::nullopt);
}

// A missing file and a folder both succeed with an empty optional, and no backup folder gets
// created.
TEST_F(ProjectBackups, MissingFileOrFolderGivesNoBackup) {
  fs::create_directories(project_dir() / "chapters");
  for (const char* relative : {"outline.json", "chapters"}) {
    auto backup = backup_project_file(project(), relative);
    ASSERT_TRUE(backup) << relative;
    EXPECT_FALSE(backup->has_value()) << relative;
  }
  EXPECT_FALSE(fs::exists(backups()));
  EXPECT_EQ(listed_names(), std::vector<std::string>{});
}

// terms.json gets stamps ...001 to ...012 and outline.json gets ...013 to ...023. Only ten per key
// are listed, so taking a backup already drops older ones. The list groups each key newest first
// and puts the unparsable notes.bak last.
TEST_F(ProjectBackups, EachKeyKeepsItsTenNewest) {
  write_file(backups() / "notes.bak", "not a backup of anything");
  take_backups("terms.json", 12);
  take_backups("outline.json", 11);
  const auto names = listed_names();
  ASSERT_EQ(names.size(), 21u);
  EXPECT_EQ(names.front(), "terms.json-1700000000012.bak");
  EXPECT_EQ(names[9], "terms.json-1700000000003.bak");
  EXPECT_EQ(names[10], "outline.json-1700000000023.bak");
  EXPECT_EQ(names[19], "outline.json-1700000000014.bak");
  EXPECT_EQ(names.back(), "notes.bak");

  // Keeping 0 removes nothing. Keeping 1 removes 9 of each key, 18 in all, and leaves notes.bak
  // alone.
  auto none = prune_project_backup_files(project(), 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  auto pruned = prune_project_backup_files(project(), 1);
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, 18u);
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"terms.json-1700000000012.bak",
                                                      "outline.json-1700000000023.bak", "notes.bak"}));
}

// Documents other than settings.json are backed up as they stand on disk,
// byte for byte: empty, binary, and longer than one copy step.
TEST_F(ProjectBackups, BackupHoldsTheFileByteForByte) {
  std::string large;
  // Grows past 3 MiB plus 7 bytes, with embedded NULs and non-ASCII bytes.
  for (int i = 0; large.size() < (std::size_t{3} << 20) + 7; ++i) large += "entry " + std::to_string(i) + '\0' + "\xC3\xA4\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"outline.json", ""}, {"terms.json", std::string("a\0b\r\n", 5)}, {"world-bible.json", large}};
  for (const auto& [relative, content] : cases) {
    write_file(project_dir() / relative, content);
    clock_.advance(std::chrono::milliseconds(1));
    auto backup = backup_project_file(project(), relative);
    ASSERT_TRUE(backup) << relative << ": " << error_text(backup.error());
    ASSERT_TRUE(backup->has_value()) << relative;
    // **backup is the path of the written backup file.
    EXPECT_TRUE(read_file(**backup) == content) << relative;
  }
}

// "world" has one backup at ...001 and "world-bible.json" has two at ...002 and ...003. Although
// those names also begin with "world-", restoring "world" must pick only its own key.
TEST_F(ProjectBackups, RestoreLatestPicksTheNewestOfTheExactKey) {
  take_backups("world", 1);
  write_file(project_dir() / "world", "world now");
  take_backups("world-bible.json", 2);
  write_file(project_dir() / "world-bible.json", "bible now");

  auto restored = restore_latest_project_backup(project(), "world");
  ASSERT_TRUE(restored) << error_text(restored.error());
  EXPECT_EQ(*restored, "world-1700000000001.bak");
  EXPECT_EQ(read_file(project_dir() / "world"), "content of world");

  auto bible = restore_latest_project_backup(project(), "world-bible.json");
  ASSERT_TRUE(bible);
  EXPECT_EQ(*bible, "world-bible.json-1700000000003.bak");
  EXPECT_EQ(read_file(project_dir() / "world-bible.json"), "content of world-bible.json");
  EXPECT_TRUE(fs::exists(backups() / *bible));  // restoring keeps the backup

  // Having no backup of the key is reported as an Io error with this message.
  auto missing = restore_latest_project_backup(project(), "outline.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ProjectPathErrorKind::Io);
  EXPECT_EQ(error_text(missing.error()), "No backup found for outline.json");
}

TEST_F(ProjectBackups, RestoreFromAPathStaysInsideTheBackupFolder) {
  take_backups("outline.json", 1);
  write_file(project_dir() / "outline.json", "outline now");
  write_file(root_ / "elsewhere" / "evil.bak", "planted");
  fs::create_directory_symlink(root_ / "elsewhere", backups() / "linked");
  const std::string folder = backups().string();
  // Refused are an absolute path outside the project, a path climbing out through "..", a path
  // through a link inside the backup folder, and a name with no such file.
  const std::pair<std::string, std::string> refused[] = {
      {(root_ / "elsewhere" / "evil.bak").string(), "relative path escapes project folder"},
      {folder + "/../../../elsewhere/evil.bak", "relative path escapes project folder"},
      {folder + "/linked/evil.bak", "relative path escapes project folder"},
      {folder + "/outline.json-1.bak", "Backup file not found: " + folder + "/outline.json-1.bak"},
  };
  for (const auto& [path, text] : refused) {
    auto restored = restore_backup_file(project(), "outline.json", path);
    ASSERT_FALSE(restored) << path;
    EXPECT_EQ(error_text(restored.error()), text) << path;
  }
  // None of the refused restores touched the file.
  EXPECT_EQ(read_file(project_dir() / "outline.json"), "outline now");

  auto restored = restore_backup_file(project(), "outline.json", folder + "/outline.json-1700000000001.bak");
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, "outline.json-1700000000001.bak");
  EXPECT_EQ(read_file(project_dir() / "outline.json"), "content of outline.json");
}

// `.tal-mosk` planted as a link to a folder outside the project: no backup is
// written there, and nothing there is listed, pruned or restored.
TEST_F(ProjectBackups, ABackupFolderLeadingOutOfTheProjectIsRefused) {
  const fs::path outside = root_ / "outside";
  for (int i = 0; i < 12; ++i) {
    // Twelve files outside, stamped ...010 to ...021, so keeping ten or one would have deleted
    // some if pruning had reached them.
    write_file(outside / "backups" / ("outline.json-17000000000" + std::to_string(10 + i) + ".bak"), "theirs");
  }
  // The project's data folder itself is now a link to the outside folder.
  fs::create_directory_symlink(outside, project_dir() / ".tal-mosk");
  write_file(project_dir() / "outline.json", "outline now");

  auto backup = backup_project_file(project(), "outline.json");
  ASSERT_FALSE(backup);
  EXPECT_EQ(error_text(backup.error()), "relative path escapes project folder");
  auto written = write_project_file_atomic(project(), "outline.json", "outline new", false);
  ASSERT_FALSE(written);
  EXPECT_EQ(error_text(written.error()), "relative path escapes project folder");
  EXPECT_EQ(read_file(project_dir() / "outline.json"), "outline now");
  EXPECT_FALSE(list_project_backup_files(project()));
  EXPECT_FALSE(prune_project_backup_files(project(), 1));
  EXPECT_FALSE(restore_latest_project_backup(project(), "outline.json"));
  EXPECT_EQ(read_file(project_dir() / "outline.json"), "outline now");
  std::size_t left = 0;
  // All twelve outside files remain, so no listing, prune or restore acted through the link.
  for (const auto& entry : fs::directory_iterator(outside / "backups")) left += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(left, 12u);
}

// A backup that is a link to an outside file is never copied in, and a
// target that is a dangling link is replaced, not written through.
TEST_F(ProjectBackups, RestoreNeverFollowsALinkAtEitherEnd) {
  const fs::path outside = root_ / "outside";
  write_file(outside / "secret.txt", "secret");
  take_backups("outline.json", 1);
  write_file(project_dir() / "outline.json", "outline now");
  // The link carries a later stamp than the genuine backup, so it is the newest. The restore fails
  // outright instead of falling back to the older one.
  fs::create_symlink(outside / "secret.txt", backups() / "outline.json-1800000000000.bak");
  auto latest = restore_latest_project_backup(project(), "outline.json");
  ASSERT_FALSE(latest);
  EXPECT_EQ(error_text(latest.error()), "relative path escapes project folder");
  EXPECT_EQ(read_file(project_dir() / "outline.json"), "outline now");
  fs::remove(backups() / "outline.json-1800000000000.bak");

  fs::remove(project_dir() / "outline.json");
  // The target is now a dangling link to a file that does not exist.
  fs::create_symlink(outside / "created.txt", project_dir() / "outline.json");
  // Road 0 restores the newest backup and road 1 restores from an explicit path.
  for (int road = 0; road < 2; ++road) {
    auto restored = road == 0 ? restore_latest_project_backup(project(), "outline.json")
                              : restore_backup_file(project(), "outline.json",
                                                    (backups() / "outline.json-1700000000001.bak").string());
    ASSERT_TRUE(restored) << road << ": " << error_text(restored.error());
    // Writing through the link would have created created.txt outside the project.
    EXPECT_FALSE(fs::exists(outside / "created.txt")) << road;
    EXPECT_FALSE(fs::is_symlink(project_dir() / "outline.json")) << road;
    EXPECT_EQ(read_file(project_dir() / "outline.json"), "content of outline.json") << road;
  }
}

// Whatever replaces settings.json, its backup never keeps a plaintext key.
TEST_F(ProjectBackups, SettingsBackupsHoldNoPlaintextKey) {
  // Two key fields and one ordinary field; the backup must drop the planted values and keep
  // "custom".
  const std::string settings = R"({"apiKey": "sk-planted-key", "geminiApiKey": "gm-planted-key", "style": "custom"})";
  // Each road replaces or backs up settings.json through a different function: an atomic write of
  // non-JSON text, a batch write of "[]", and a direct backup.
  const std::function<bool()> roads[] = {
      [&] { return write_project_file_atomic(project(), "settings.json", "not an object", false).has_value(); },
      [&] { return write_project_files_batch(project(), {{"settings.json", "[]", false}}).has_value(); },
      [&] { return backup_project_file(project(), "settings.json").has_value(); },
  };
  for (const auto& road : roads) {
    // Clearing the project each time leaves only that road's backup in the folder, which the count
    // of one relies on.
    fs::remove_all(project_dir());
    write_file(project_dir() / "settings.json", settings);
    ASSERT_TRUE(road());
    std::size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(backups())) {
      ++seen;
      const std::string kept = read_file(entry.path());
      EXPECT_EQ(kept.find("planted-key"), std::string::npos) << kept;
      EXPECT_NE(kept.find("\"custom\""), std::string::npos) << kept;
    }
    EXPECT_EQ(seen, 1u);
  }
  // Text that is not JSON cannot be told apart from a broken file; it stays.
  fs::remove_all(project_dir());
  // Text that fails to parse as JSON is backed up unchanged.
  write_file(project_dir() / "settings.json", "{broken");
  auto kept = backup_project_file(project(), "settings.json");
  ASSERT_TRUE(kept && kept->has_value());
  EXPECT_EQ(read_file(**kept), "{broken");
}

}  // namespace project_backups_test
}  // namespace talmosk::project_host
