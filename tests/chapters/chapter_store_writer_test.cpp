// The split chapter store's writer stopped hard in the middle of a list save
// that deletes chapters: whatever moment the kill came at, the next open or
// the next save of the project finishes the save (a save builds on the
// finished one, not on the files from before it), and no body of a deleted
// chapter stays on disk (each is in the backups instead).
#include "chapters/chapter_store_writer.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "chapters/chapter_storage_methods.hpp"
#include "core/json.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/files/project_backups.hpp"
#include "project_host/files/project_batch_journal.hpp"
#include "project_host/files/project_file_seam.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "projects/workspace_load.hpp"
#include "support/child_role.hpp"
#include "support/dying_rename.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::chapters {
namespace chapter_store_writer_test {

namespace fs = std::filesystem;
using core::Json;
using talmosk::testing::ChildRole;
using talmosk::testing::DyingRename;
using talmosk::testing::TempDir;

constexpr int kChapters = 6;
constexpr int kKept = 2;  // the save keeps the first two chapters and deletes the rest

std::string id_of(int at) { return "c" + std::to_string(at); }

Json rows_up_to(int count) {
  Json rows = Json::array();
  for (int at = 0; at < count; ++at) {
    rows.push_back({{"id", id_of(at)}, {"title", "Chapter " + std::to_string(at)},
                    {"original", "Source " + std::to_string(at)}, {"translated", "Translated " + std::to_string(at)}});
  }
  return rows;
}

Json index_of(const std::string& project) {
  project_host::invalidate_project_read_cache(project);
  return Json::parse(talmosk::testing::read_file(fs::path(project) / project_host::kChapterIndexPath));
}

ChapterDeletions deletions() {
  ChapterDeletions deleted;
  for (int at = kKept; at < kChapters; ++at) deleted.emplace(id_of(at), nullptr);
  return deleted;
}

// Saves the first kKept chapters of the project <args[0]>, deleting the
// others, and dies before its rename (args[1] "rename") or its removal
// ("removal") number <args[2]>.
const ChildRole kDyingListSave{"dying-list-save", [](const std::vector<std::string>& args) {
  const DyingRename seam(std::stoi(args.at(2)),
                         args.at(1) == "removal" ? DyingRename::Step::Removal : DyingRename::Step::Rename);
  const project_host::ScopedProjectFileSeam scoped(seam);
  const Json previous = index_of(args.at(0));
  (void)write_split_chapter_store(args.at(0), rows_up_to(kKept), &previous, deletions(), {});
  return 0;
}};

class CutShortListSave : public ::testing::Test {
 protected:
  std::string project() const { return (root_.path() / "novel").string(); }
  fs::path content() const { return fs::path(project()) / project_host::kChapterContentFolder; }

  std::set<std::string> chapter_folders() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(content())) found.insert(entry.path().filename().string());
    return found;
  }
  int body_backups() const {
    auto backups = project_host::list_project_backup_files(project());
    int count = 0;
    for (const auto& backup : backups.value_or(std::vector<project_host::ProjectBackupFile>{})) {
      if (backup.name.starts_with("chapters_content_")) ++count;
    }
    return count;
  }

  TempDir root_;
};

TEST_F(CutShortListSave, TheNextOpenOrSaveRemovesEveryDeletedChaptersBodies) {
  struct Kill {
    const char* name;
    const char* step;
    int at;
  };
  // Two bodies per deleted chapter: removals 0 to 7.
  const std::vector<Kill> kills = {
      {"before the index is replaced", "rename", 0},
      {"before the first removal", "removal", 0},
      {"half way through the removals", "removal", 3},
      {"before the last removal", "removal", 2 * (kChapters - kKept) - 1},
  };
  const std::set<std::string> kept = {id_of(0), id_of(1)};
  for (const Kill& kill : kills) {
    for (const bool by_open : {true, false}) {
      const std::string label = std::string(kill.name) + (by_open ? ", then an open" : ", then a save");
      SCOPED_TRACE(label);
      fs::remove_all(project());
      fs::create_directories(project());
      talmosk::testing::write_file(fs::path(project()) / "project.json", R"({"name":"Novel"})");
      ASSERT_TRUE(write_split_chapter_store(project(), rows_up_to(kChapters), nullptr, {}, {}));

      const auto child = talmosk::testing::start_child_role(
          "dying-list-save", {project(), kill.step, std::to_string(kill.at)});
      ASSERT_EQ(child->wait_signal(), SIGKILL);
      ASSERT_NE(chapter_folders(), kept);  // the kill left bodies of deleted chapters behind

      if (by_open) {
        auto opened = projects::read_project_workspace(project());
        ASSERT_TRUE(opened) << opened.error();
      } else {
        auto saved = worker::save_chapter_content_store_rows(project(), rows_up_to(kKept));
        ASSERT_TRUE(saved) << saved.error();
      }
      EXPECT_EQ(chapter_folders(), kept);
      EXPECT_EQ(index_of(project()).size(), static_cast<std::size_t>(kKept));
      // Every removed body was backed up first (one cut short between its backup and its removal twice).
      EXPECT_GE(body_backups(), 2 * (kChapters - kKept));
      const fs::path journals = fs::path(project()) / ".tal-mosk" / "batches";
      EXPECT_TRUE(!fs::exists(journals) || fs::is_empty(journals));
      auto reread = project_host::read_split_chapter_store(project(), true);
      ASSERT_TRUE(reread);
      EXPECT_EQ((*reread)[1].at("translated"), "Translated 1");
    }
  }
}

// A journal written before batches removed files names no removals: it is
// still read, and rolls its writes forward as before.
TEST_F(CutShortListSave, AJournalWithoutRemovalsStillRollsForward) {
  fs::create_directories(fs::path(project()) / "notes");
  talmosk::testing::write_file(fs::path(project()) / "notes" / "a.md", "old");
  talmosk::testing::write_file(fs::path(project()) / "notes" / "a.tmp-batch-7", "new");
  const fs::path journals = fs::path(project()) / ".tal-mosk" / "batches";
  talmosk::testing::write_file(journals / "old.json", R"({"entries":[{"staging":"notes/a.tmp-batch-7","target":"notes/a.md"}]})");
  talmosk::testing::write_file(journals / "old.ready", "");
  auto recovered = project_host::recover_interrupted_writes(project(), project_host::StagingSweep::Always);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->batches_completed, 1u);
  EXPECT_EQ(talmosk::testing::read_file(fs::path(project()) / "notes" / "a.md"), "new");
}

}  // namespace chapter_store_writer_test
}  // namespace talmosk::chapters
