// Export files in a folder that may hold links: a link at the target is
// replaced and never written through, and what an export cut short left is
// swept by the next export or the next load of the project, unless a running
// write holds it.
#include "project_host/files/export_writes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project_host/files/project_batch_journal.hpp"
#include "project_host/files/project_file_seam.hpp"
#include "support/child_role.hpp"
#include "support/dying_rename.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::project_host {
namespace export_writes_test {

namespace fs = std::filesystem;
using talmosk::testing::read_file;
using talmosk::testing::TempDir;
using talmosk::testing::write_file;

constexpr const char* kStale = "Chapter 1 to Chapter 2 - translated.txt.0123456789abcdef.tmp-write";

// The names in `folder`, not below it.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class ExportWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(exports_);
    fs::create_directories(outside_);
  }

  TempDir dir_;
  fs::path project_ = dir_ / "novel";
  fs::path exports_ = project_ / "exports";
  fs::path outside_ = dir_ / "outside";
};

TEST_F(ExportWrites, ALinkAtTheTargetIsReplacedAndNothingOutsideIsTouched) {
  struct Row {
    const char* label;
    const char* name;
    bool victim_exists;  // the link leads to an existing file outside (else it dangles)
  };
  const std::vector<Row> rows{
      {"the Export all name, link to a file", "x.txt", true},
      {"the page's default name, link to a file", "Chapter 1 to Chapter 2 - translated.txt", true},
      {"a dangling link", "x.txt", false},
      {"a book, link to a file", "the-book.epub", true},
  };
  for (const Row& row : rows) {
    const fs::path victim = outside_ / "victim.txt";
    fs::remove(victim);
    if (row.victim_exists) write_file(victim, "the victim's own text");
    const fs::path target = exports_ / row.name;
    fs::remove(target);
    fs::create_symlink(victim, target);

    ASSERT_TRUE(write_export_file(target, "the chapters")) << row.label;
    EXPECT_FALSE(fs::is_symlink(target)) << row.label;
    EXPECT_EQ(read_file(target), "the chapters") << row.label;
    if (row.victim_exists) {
      EXPECT_EQ(read_file(victim), "the victim's own text") << row.label;
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << row.label << ": the dangling link made no file";
    }
    EXPECT_EQ(names_in(exports_), (std::set<std::string>{row.name})) << row.label << ": no staging file is left";
    fs::remove(target);
  }
}

// What an export reads back (the files it bundles for the download) is the
// file it wrote, never what a link put at that name since leads to.
TEST_F(ExportWrites, AFileIsReadBackOnlyWhenNoLinkStandsAtItsName) {
  ASSERT_TRUE(write_export_file(exports_ / "001-chapter-1.md", "# Chapter 1"));
  EXPECT_EQ(read_export_file(exports_ / "001-chapter-1.md").value(), "# Chapter 1");
  write_file(outside_ / "secret.txt", "outside");
  fs::remove(exports_ / "001-chapter-1.md");
  fs::create_symlink(outside_ / "secret.txt", exports_ / "001-chapter-1.md");
  auto read = read_export_file(exports_ / "001-chapter-1.md");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Too many levels of symbolic links");
}

TEST_F(ExportWrites, AFolderAtTheTargetFailsAndLeavesNothing) {
  fs::create_directories(exports_ / "book.epub" / "inside");
  auto written = write_export_file(exports_ / "book.epub", "bytes");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(exports_ / "book.epub" / "inside"));
  EXPECT_EQ(names_in(exports_), (std::set<std::string>{"book.epub"}));
}

TEST_F(ExportWrites, TheSweepTakesWhatNoWriteHoldsAndOlderTemporariesOnlyInTheExportFolder) {
  const std::vector<std::string> kept_names{"book.epub",
                                            "notes.tmp-export.txt",
                                            "book.epub.12345",  // not the archive writer's six characters
                                            "book.txt.AbC123",  // not an archive
                                            "a.txt.0123456789abcdeg.tmp-write"};
  for (const std::string& name : kept_names) write_file(exports_ / name, "keep");
  write_file(exports_ / kStale, "stale");
  write_file(exports_ / "book.epub.AbC123", "older");
  write_file(exports_ / "book.txt.tmp-export", "older");
  const std::string held_name = "held.epub.fedcba9876543210.tmp-write";
  write_file(exports_ / held_name, "running");
  const int held = ::open((exports_ / held_name).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  write_file(outside_ / "victim.txt", "outside");
  fs::create_symlink(outside_ / "victim.txt", exports_ / "linked.txt.00000000000000aa.tmp-write");

  std::set<std::string> expected(kept_names.begin(), kept_names.end());
  expected.insert(held_name);
  std::set<std::string> with_older = expected;
  with_older.insert({"book.epub.AbC123", "book.txt.tmp-export"});
  EXPECT_EQ(sweep_export_leftovers(exports_, ExportLeftovers::StagingOnly), 2u);
  EXPECT_EQ(names_in(exports_), with_older);
  EXPECT_EQ(sweep_export_leftovers(exports_, ExportLeftovers::WithOlderTemporaries), 2u);
  EXPECT_EQ(names_in(exports_), expected);
  EXPECT_EQ(read_file(outside_ / "victim.txt"), "outside") << "a link is removed, not what it points to";

  ::close(held);
  EXPECT_EQ(sweep_export_leftovers(exports_, ExportLeftovers::StagingOnly), 1u) << "released, it goes";
}

const talmosk::testing::ChildRole kDyingExport{"dying-export-write", [](const std::vector<std::string>& args) {
  const talmosk::testing::DyingRename seam;
  const ScopedProjectFileSeam scoped(seam);
  (void)write_export_file(args.at(0), "the new chapters");
  return 0;
}};

// Either the next export of the project or its next load takes what a killed
// export left; the file it was replacing keeps its old content.
TEST_F(ExportWrites, AnExportKilledBeforeItsRenameLeavesNothingAfterTheNextExportOrLoad) {
  write_file(project_ / "project.json", "{}");
  const fs::path target = exports_ / "Chapter 1 to Chapter 2 - translated.txt";
  for (const bool by_load : {false, true}) {
    write_file(target, "the old chapters");
    const auto child = talmosk::testing::start_child_role("dying-export-write", {target.string()});
    ASSERT_EQ(child->wait_signal(), SIGKILL);
    ASSERT_EQ(names_in(exports_).size(), 2u) << "the staging file is left";

    if (by_load) {
      ASSERT_TRUE(recover_interrupted_writes(project_.string(), StagingSweep::Always));
    } else {
      sweep_before_export(project_.string(), fs::path());
    }
    EXPECT_EQ(names_in(exports_), std::set<std::string>{target.filename().string()}) << by_load;
    EXPECT_EQ(read_file(target), "the old chapters");
  }
}

}  // namespace export_writes_test
}  // namespace talmosk::project_host
