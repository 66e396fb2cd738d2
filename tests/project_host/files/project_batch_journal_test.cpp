#include "project_host/files/project_batch_journal.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "core/clock.hpp"
#include "project_host/files/project_file_seam.hpp"
#include "project_host/files/project_writes.hpp"
#include "support/child_role.hpp"
#include "support/dying_rename.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::project_host {
namespace project_batch_journal_test {

namespace fs = std::filesystem;
using talmosk::testing::ChildRole;
using talmosk::testing::DyingRename;
using talmosk::testing::read_file;
using talmosk::testing::TempDir;
using talmosk::testing::write_file;

const core::SystemTime kStart{std::chrono::milliseconds(1'700'000'000'000)};

constexpr int kChapters = 4;

std::vector<ProjectFileWrite> chapter_writes(const std::string& text) {
  std::vector<ProjectFileWrite> writes;
  for (int i = 0; i < kChapters; ++i) {
    writes.push_back({"chapters/c" + std::to_string(i) + ".md", text + " " + std::to_string(i), false});
  }
  return writes;
}

// Saves every chapter as "new" in the project <args[0]> at the clock's
// <args[2]> milliseconds, and dies before rename number <args[1]>.
const ChildRole kDyingBatch{"dying-batch", [](const std::vector<std::string>& args) {
  core::ManualClock clock{core::SystemTime{std::chrono::milliseconds(std::stoll(args.at(2)))}};
  const core::ScopedClock scoped_clock{clock};
  const DyingRename seam(std::stoi(args.at(1)));
  const ScopedProjectFileSeam scoped(seam);
  (void)write_project_files_batch(args.at(0), chapter_writes("new"));
  return 0;
}};

class BatchJournals : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(project_dir() / "chapters"); }
  fs::path project_dir() const { return root_ / "novel"; }
  std::string project() const { return project_dir().string(); }
  fs::path journals() const { return project_dir() / ".tal-mosk" / "batches"; }

  // Every staging file below the project, and every file of the journal folder.
  std::set<std::string> leftovers() const {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(project_dir())) {
      const std::string name = entry.path().filename().string();
      if (is_staging_file_name(name) || entry.path().parent_path() == journals()) {
        found.insert(entry.path().lexically_relative(project_dir()).string());
      }
    }
    return found;
  }

  void expect_chapters(const std::string& text, const std::string& label) const {
    for (int i = 0; i < kChapters; ++i) {
      const fs::path chapter = project_dir() / "chapters" / ("c" + std::to_string(i) + ".md");
      EXPECT_EQ(read_file(chapter), text + " " + std::to_string(i)) << label << " chapter " << i;
    }
  }

  TempDir root_;
  core::ManualClock clock_{kStart};
  core::ScopedClock scoped_clock_{clock_};
};

TEST(StagingFileNames, OnlyTheNamesWritesStageUnder) {
  for (const char* name : {"notes.tmp-write", "c1.tmp-batch-1700000000000", ".env.tmp-write", "a.b.tmp-batch-1"}) {
    EXPECT_TRUE(is_staging_file_name(name)) << name;
  }
  for (const char* name : {"notes.md", ".tmp-write", "c1.tmp-batch-", "c1.tmp-batch-12x", "c1.tmp-batch-1.md"}) {
    EXPECT_FALSE(is_staging_file_name(name)) << name;
  }
}

// A save killed before its Nth rename: the next load finds every file new
// and nothing staged left, whichever rename the kill came before.
TEST_F(BatchJournals, ABatchKilledBeforeItsNthRenameRollsForward) {
  for (int kill_at = 0; kill_at < kChapters; ++kill_at) {
    const std::string label = "killed before rename " + std::to_string(kill_at);
    ASSERT_TRUE(write_project_files_batch(project(), chapter_writes("old")));
    clock_.advance(std::chrono::milliseconds(1));
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch());
    const auto child = talmosk::testing::start_child_role(
        "dying-batch", {project(), std::to_string(kill_at), std::to_string(now.count())});
    ASSERT_EQ(child->wait_signal(), SIGKILL) << label;
    EXPECT_FALSE(leftovers().empty()) << label;

    auto recovered = recover_interrupted_writes(project(), StagingSweep::Always);
    ASSERT_TRUE(recovered) << label;
    EXPECT_EQ(recovered->batches_completed, 1u) << label;
    expect_chapters("new", label);
    EXPECT_EQ(leftovers(), std::set<std::string>{}) << label;
  }
}

// A batch that died while staging replaced nothing: its staged files go and
// every file keeps its old content. The next write does this on its own.
TEST_F(BatchJournals, ABatchCutShortWhileStagingIsUndoneByTheNextWrite) {
  ASSERT_TRUE(write_project_files_batch(project(), chapter_writes("old")));
  {
    auto journal = BatchJournal::begin(project(), {{"chapters/c0.tmp-batch-9", "chapters/c0.md"},
                                                   {"chapters/c1.tmp-batch-9", "chapters/c1.md"}});
    ASSERT_TRUE(journal);
    write_file(project_dir() / "chapters" / "c0.tmp-batch-9", "half done");
    // The journal ends without finish(), as its process would have.
  }
  write_file(project_dir() / "chapters" / "orphan.tmp-write", "orphan");
  ASSERT_TRUE(write_project_file_atomic(project(), "notes.md", "notes", false));
  expect_chapters("old", "after the next write");
  EXPECT_EQ(leftovers(), std::set<std::string>{});
}

// The sweep removes staging files nobody uses and spares a running batch's,
// user files, folders, and anything inside the project's own data folder.
TEST_F(BatchJournals, TheSweepSparesWhatALiveBatchStillNeeds) {
  auto held = BatchJournal::begin(project(), {{"chapters/c0.tmp-batch-5", "chapters/c0.md"},
                                              {"chapters/c1.tmp-batch-5", "chapters/c1.md"}});
  ASSERT_TRUE(held);
  for (const char* name : {"chapters/c0.tmp-batch-5", "chapters/c1.tmp-batch-5", "chapters/c2.tmp-batch-4",
                           "deep/er/notes.tmp-write", "chapters/c0.md", ".tal-mosk/backups/x.tmp-write",
                           "named.tmp-write/inner.tmp-write"}) {
    write_file(project_dir() / name, "x");
  }
  fs::create_symlink(root_ / "elsewhere.md", project_dir() / "link.tmp-write");
  auto recovered = recover_interrupted_writes(project(), StagingSweep::Always);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->staging_files_swept, 4u);
  // A folder named as a staging file is looked into, never removed.
  EXPECT_TRUE(fs::is_directory(project_dir() / "named.tmp-write"));
  EXPECT_FALSE(fs::exists(project_dir() / "named.tmp-write" / "inner.tmp-write"));
  EXPECT_TRUE(fs::exists(project_dir() / "chapters" / "c0.tmp-batch-5"));
  EXPECT_TRUE(fs::exists(project_dir() / "chapters" / "c1.tmp-batch-5"));
  EXPECT_FALSE(fs::exists(project_dir() / "chapters" / "c2.tmp-batch-4"));
  EXPECT_FALSE(fs::exists(project_dir() / "deep" / "er" / "notes.tmp-write"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(project_dir() / "link.tmp-write")));
  EXPECT_TRUE(fs::exists(project_dir() / "chapters" / "c0.md"));
  EXPECT_TRUE(fs::exists(project_dir() / ".tal-mosk" / "backups" / "x.tmp-write"));

  // Without a journal found, a write sweeps nothing.
  write_file(project_dir() / "chapters" / "c3.tmp-batch-4", "x");
  auto quiet = recover_interrupted_writes(project(), StagingSweep::AfterRecovery);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->staging_files_swept, 0u);
  held->finish();
}

// A planted journal can move nothing but staging files within the project,
// and remove nothing but chapter bodies.
TEST_F(BatchJournals, APlantedJournalCannotReachOutside) {
  write_file(root_ / "outside" / "victim.md", "victim");
  write_file(project_dir() / "chapters" / "c0.md", "mine");
  write_file(project_dir() / "project.json", "{}");
  write_file(journals() / "planted.json",
             R"({"entries":[{"staging":"chapters/c0.md","target":"../outside/victim.md"},)"
             R"({"staging":"chapters/c0.tmp-batch-1","target":"../outside/victim.md"},)"
             R"({"staging":"../outside/victim.md","target":"chapters/c0.md"}],)"
             R"("removals":["project.json","chapters/c0.md","../outside/victim.md",)"
             R"("chapters/content/../../outside/victim.md"]})");
  write_file(project_dir() / "chapters" / "c0.tmp-batch-1", "planted");
  write_file(journals() / "planted.ready", "");
  ASSERT_TRUE(recover_interrupted_writes(project(), StagingSweep::Always));
  EXPECT_EQ(read_file(root_ / "outside" / "victim.md"), "victim");
  EXPECT_EQ(read_file(project_dir() / "chapters" / "c0.md"), "mine");
  EXPECT_EQ(read_file(project_dir() / "project.json"), "{}");
  EXPECT_FALSE(fs::exists(project_dir() / "chapters" / "c0.tmp-batch-1"));
}

TEST_F(BatchJournals, AFailedBatchLeavesNothingStaged) {
  ASSERT_TRUE(write_project_files_batch(project(), chapter_writes("old")));
  // The last entry cannot be staged: a folder sits where its staging file goes.
  const fs::path blocker =
      project_dir() / "chapters" / ("c" + std::to_string(kChapters - 1) + ".tmp-batch-1700000000000");
  fs::create_directories(blocker);
  auto failed = write_project_files_batch(project(), chapter_writes("new"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(display_project_path_error(failed.error()), "Is a directory");
  expect_chapters("old", "failed batch");
  fs::remove(blocker);
  EXPECT_EQ(leftovers(), std::set<std::string>{});
}

}  // namespace project_batch_journal_test
}  // namespace talmosk::project_host
