/*
 * Tests write_project_file_atomic and write_project_files_batch. A write stages bytes beside the
 * target under a staging name, backs up an existing key document (or any file when forced) into
 * .tal-mosk/backups under a clock-stamped name, then renames the staging file over the target. A
 * ManualClock pinned at kStart makes backup and batch staging names predictable. ProjectFileSeam
 * subclasses installed through ScopedProjectFileSeam replace rename or link, either to inject
 * failures or to inspect the files at the moment of the rename. The cases cover naming rules, when
 * a backup is made, rollback of failed writes and batches, links, and serialization of concurrent
 * writers.
 */
#include "project_host/files/project_writes.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <latch>
#include <set>
#include <thread>

#include "core/clock.hpp"
#include "project_host/files/project_backups.hpp"
#include "project_host/files/project_file_seam.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::project_host {
namespace project_writes_test {

namespace fs = std::filesystem;
using talmosk::testing::read_file;
using talmosk::testing::TempDir;
using talmosk::testing::write_file;

// Backup names embed the clock's millisecond count, so advancing 5 ms from here gives
// "-1700000000005.bak".
const core::SystemTime kStart{std::chrono::milliseconds(1'700'000'000'000)};

// Lists the names directly inside a folder. Errors are ignored, so a missing folder yields an
// empty set.
std::set<std::string> entries_of(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.insert(entry.path().filename().string());
  return names;
}

// A file's inode and how many names it has (zeros when there is no file).
struct FileIdentity {
  ino_t inode = 0;
  nlink_t names = 0;
};

// lstat reports a symlink's own inode rather than its target's; any failure, such as no file,
// returns zeros.
FileIdentity identity_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  return {info.st_ino, info.st_nlink};
}

// Fixture: a fresh project folder per test, with the clock held at kStart through ScopedClock
// while the fixture lives.
class ProjectWrites : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(project_dir()); }
  fs::path project_dir() const { return root_ / "novel"; }
  std::string project() const { return project_dir().string(); }
  fs::path backups() const { return project_dir() / ".tal-mosk" / "backups"; }

  TempDir root_;
  core::ManualClock clock_{kStart};
  core::ScopedClock scoped_clock_{clock_};
};

// Only the last extension is replaced: "archive.tar.gz" becomes "archive.tar.tmp-write". A name
// with no extension ("notes"), or with only a leading dot (".env"), gets the suffix appended.
TEST(StagingNames, ExtensionIsReplacedOrAppended) {
  const std::pair<const char*, const char*> cases[] = {
      {"/p/outline.json", "/p/outline.tmp-write"},
      {"/p/chapters/index.json", "/p/chapters/index.tmp-write"},
      {"/p/notes", "/p/notes.tmp-write"},
      {"/p/.env", "/p/.env.tmp-write"},
      {"/p/archive.tar.gz", "/p/archive.tar.tmp-write"},
  };
  for (const auto& [target, staging] : cases) EXPECT_EQ(staging_path_for(target, "tmp-write"), staging) << target;
}

// Only the four top-level names count; the match is on the exact string, so "./", a different case
// or a subfolder do not qualify.
TEST(KeyDocuments, ComparedByteForByte) {
  for (const char* path : {"outline.json", "style-bible.json", "world-bible.json", "settings.json"}) {
    EXPECT_TRUE(is_key_project_document(path)) << path;
  }
  for (const char* path : {"./outline.json", "Outline.json", "sub/settings.json", "chapters/index.json"}) {
    EXPECT_FALSE(is_key_project_document(path)) << path;
  }
}

TEST_F(ProjectWrites, KeyDocumentIsBackedUpOnlyWhenItAlreadyExists) {
  // The file does not exist yet, so the result holds an empty optional (no backup path) and no
  // backups folder appears.
  auto first = write_project_file_atomic(project(), "style-bible.json", "{\"v\":1}", false);
  ASSERT_TRUE(first) << display_project_path_error(first.error());
  EXPECT_FALSE(first->has_value());
  EXPECT_FALSE(fs::exists(backups()));

  // Advancing 5 ms makes the backup stamp 1700000000005.
  clock_.advance(std::chrono::milliseconds(5));
  auto second = write_project_file_atomic(project(), "style-bible.json", "{\"v\":2}", false);
  ASSERT_TRUE(second);
  const fs::path expected = backups() / "style-bible.json-1700000000005.bak";
  EXPECT_EQ(second->value_or(""), expected.string());
  EXPECT_EQ(read_file(expected), "{\"v\":1}");
  EXPECT_EQ(read_file(project_dir() / "style-bible.json"), "{\"v\":2}");
  // Only the target and .tal-mosk remain, so no staging file was left behind.
  EXPECT_EQ(entries_of(project_dir()), (std::set<std::string>{".tal-mosk", "style-bible.json"}));
}

TEST_F(ProjectWrites, OtherFilesAreBackedUpOnlyWhenForced) {
  // chapters/index.json is not a key document, so the plain write below makes no backup.
  write_file(project_dir() / "chapters" / "index.json", "old");
  auto plain = write_project_file_atomic(project(), "chapters/index.json", "new", false);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->has_value());

  auto forced = write_project_file_atomic(project(), "chapters/index.json", "newer", true);
  ASSERT_TRUE(forced);
  // The subfolder separator appears as "_" in the backup name.
  EXPECT_EQ(forced->value_or(""), (backups() / "chapters_index.json-1700000000000.bak").string());
  EXPECT_EQ(read_file(backups() / "chapters_index.json-1700000000000.bak"), "new");

  // Forcing a backup of a file that does not exist yields no backup path, and the missing parent
  // folders are created.
  auto missing = write_project_file_atomic(project(), "deep/new/notes", "x", true);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  EXPECT_EQ(read_file(project_dir() / "deep" / "new" / "notes"), "x");
}

TEST_F(ProjectWrites, GuardRefusalWritesNothing) {
  // "../" leaves the project, so the guard refuses the write before anything is written.
  auto refused = write_project_file_atomic(project(), "../outside.json", "x", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(display_project_path_error(refused.error()), "relative path escapes project folder");
  EXPECT_FALSE(fs::exists(root_ / "outside.json"));
}

// A staging name planted as a link to a file outside the project: neither a
// single write nor a batch may write through it, and the target ends up a
// regular file of its own.
TEST_F(ProjectWrites, StagingNeverFollowsALinkOutOfTheProject) {
  // A folder beside the project, holding the file the planted links point at.
  const fs::path outside = root_ / "outside";
  write_file(outside / "victim.txt", "victim");
  struct Case {
    const char* planted;
    std::function<bool(const std::string&)> write;
  };
  // The staging names the single write and the batch use at kStart: ".tmp-write", and
  // ".tmp-batch-" followed by the millisecond stamp.
  const Case cases[] = {
      {"notes.tmp-write",
       [](const std::string& project) {
         return write_project_file_atomic(project, "notes.md", "attacker text", false).has_value();
       }},
      {"notes.tmp-batch-1700000000000",
       [](const std::string& project) {
         return write_project_files_batch(project, {{"notes.md", "attacker text", false}, {"other.md", "x", false}})
             .has_value();
       }},
  };
  for (const Case& c : cases) {
    // The project is rebuilt for each case so the previous case's files do not affect the next.
    fs::remove_all(project_dir());
    fs::create_directories(project_dir());
    fs::create_symlink(outside / "victim.txt", project_dir() / c.planted);
    // The write is expected to succeed despite the planted name, not to fail on it.
    EXPECT_TRUE(c.write(project())) << c.planted;
    EXPECT_EQ(read_file(outside / "victim.txt"), "victim") << c.planted;
    EXPECT_FALSE(fs::is_symlink(project_dir() / "notes.md")) << c.planted;
    EXPECT_EQ(read_file(project_dir() / "notes.md"), "attacker text") << c.planted;
    // symlink_status checks the planted link itself rather than its target; it must be gone after
    // the write.
    EXPECT_FALSE(fs::exists(fs::symlink_status(project_dir() / c.planted))) << c.planted;
  }
}

// Fails the rename onto `failing_target`; every other rename runs on the
// real file system.
class FailingRename final : public ProjectFileSeam {
 public:
  explicit FailingRename(std::string failing_target) : failing_target_(std::move(failing_target)) {}
  std::error_code rename(const std::string& from, const std::string& to) const override {
    // read_only_file_system surfaces through display_project_path_error as "Read-only file
    // system", which the tests below expect.
    if (to == failing_target_) return std::make_error_code(std::errc::read_only_file_system);
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error;
  }

 private:
  std::string failing_target_;
};

TEST_F(ProjectWrites, FailedRenameOfASingleWriteKeepsTheOldContent) {
  write_file(project_dir() / "outline.json", "old");
  // Only the final rename onto outline.json fails, so staging and backup run first and the cleanup
  // after the failure can be observed.
  const FailingRename seam((project_dir() / "outline.json").string());
  const ScopedProjectFileSeam scoped(seam);
  auto failed = write_project_file_atomic(project(), "outline.json", "new", false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(display_project_path_error(failed.error()), "Read-only file system");
  EXPECT_EQ(read_file(project_dir() / "outline.json"), "old");
  EXPECT_FALSE(fs::exists(project_dir() / "outline.tmp-write"));
  // The backup that linked the old file is gone with the failed write: the
  // file keeps a single name, which an edit in place cannot carry elsewhere.
  EXPECT_EQ(entries_of(backups()), std::set<std::string>{});
  // A single name confirms the hard link made for the backup was removed.
  EXPECT_EQ(identity_of(project_dir() / "outline.json").names, 1u);
}

TEST_F(ProjectWrites, FailedRenameInABatchLeavesEveryFileAsItWas) {
  write_file(project_dir() / "outline.json", "outline old");
  write_file(project_dir() / "settings.json", "settings old");
  write_file(project_dir() / "terms.json", "terms old");
  // Only the rename onto settings.json fails; outline.json before it and terms.json after it must
  // also keep their old content.
  const FailingRename seam((project_dir() / "settings.json").string());
  const ScopedProjectFileSeam scoped(seam);

  auto failed = write_project_files_batch(project(), {{"outline.json", "outline new", false},
                                                      {"settings.json", "settings new", false},
                                                      {"terms.json", "terms new", true}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(display_project_path_error(failed.error()), "Read-only file system");
  EXPECT_EQ(read_file(project_dir() / "outline.json"), "outline old");
  EXPECT_EQ(read_file(project_dir() / "settings.json"), "settings old");
  EXPECT_EQ(read_file(project_dir() / "terms.json"), "terms old");
  // A failed batch leaves nothing staged: neither the failing entry's
  // staging file nor those of the entries after it.
  EXPECT_EQ(entries_of(project_dir()), (std::set<std::string>{".tal-mosk", "outline.json", "settings.json",
                                                              "terms.json"}));
}

TEST_F(ProjectWrites, BatchWhoseSecondEntryFailsTheGuardReplacesNothing) {
  write_file(project_dir() / "outline.json", "outline old");
  auto failed = write_project_files_batch(project(), {{"outline.json", "outline new", false},
                                                      {"../escape.json", "x", false}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(display_project_path_error(failed.error()), "relative path escapes project folder");
  EXPECT_EQ(read_file(project_dir() / "outline.json"), "outline old");
  // The outline backup is expected to remain even though the second entry's refusal fails the
  // batch.
  EXPECT_EQ(read_file(backups() / "outline.json-1700000000000.bak"), "outline old");
  EXPECT_FALSE(fs::exists(root_ / "escape.json"));
}

TEST_F(ProjectWrites, BatchWritesEveryEntry) {
  // An empty batch succeeds and creates nothing, not even .tal-mosk.
  ASSERT_TRUE(write_project_files_batch(project(), {}));
  EXPECT_EQ(entries_of(project_dir()), std::set<std::string>{});
  write_file(project_dir() / "world-bible.json", "wb old");
  auto written = write_project_files_batch(project(), {{"world-bible.json", "wb new", false},
                                                       {"chapters/c1.md", "chapter", false}});
  ASSERT_TRUE(written);
  EXPECT_EQ(read_file(project_dir() / "world-bible.json"), "wb new");
  EXPECT_EQ(read_file(project_dir() / "chapters" / "c1.md"), "chapter");
  EXPECT_EQ(read_file(backups() / "world-bible.json-1700000000000.bak"), "wb old");
  // chapters holds only c1.md, so no batch staging file was left there.
  EXPECT_EQ(entries_of(project_dir() / "chapters"), std::set<std::string>{"c1.md"});
}

// Refuses every hard link, as a file system without links or another file
// system under the backup folder does.
class RefusingLinks final : public ProjectFileSeam {
 public:
  // Renames go to the real file system, so only linking is refused.
  std::error_code rename(const std::string& from, const std::string& to) const override {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error;
  }
  std::error_code link(const std::string&, const std::string&) const override {
    // cross_device_link is the error a link across file systems gives.
    return std::make_error_code(std::errc::cross_device_link);
  }
};

// A replaced file's backup is the old file itself under the backup's name
// where that is safe, else a copy; either way it holds the old bytes and no
// later change of the live file reaches it.
TEST_F(ProjectWrites, BackupOfAReplacedFileIsTheOldFileOrACopy) {
  const fs::path live = project_dir() / "world-bible.json";
  const fs::path backup = backups() / "world-bible.json-1700000000000.bak";
  const RefusingLinks refusing;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool refuse_links;
    bool linked;
  };
  // linked says whether the backup should be the old file's own inode. That holds only for a plain
  // file with one name while links are allowed; a second hard name, a symlinked live file, or
  // refused links each require a copy.
  const Case cases[] = {
      {"a file of one name", [] {}, false, true},
      {"a file with a second name", [&] { fs::create_hard_link(live, project_dir() / "alias.json"); }, false, false},
      {"a link to a file",
       [&] {
         fs::rename(live, project_dir() / "real.json");
         fs::create_symlink("real.json", live);
       },
       false, false},
      {"links refused", [] {}, true, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(project_dir());
    fs::create_directories(project_dir());
    write_file(live, "old");
    c.arrange();
    // canonical resolves the symlink case, so old_file is the identity of the real file holding
    // "old".
    const FileIdentity old_file = identity_of(fs::canonical(live));
    std::optional<ScopedProjectFileSeam> scoped;
    if (c.refuse_links) scoped.emplace(refusing);
    auto written = write_project_file_atomic(project(), "world-bible.json", "new", false);
    // The seam is removed before the checks so the test's own file operations use the real file
    // system.
    scoped.reset();
    ASSERT_TRUE(written) << c.name;
    EXPECT_EQ(written->value_or(""), backup.string()) << c.name;
    EXPECT_EQ(read_file(backup), "old") << c.name;
    EXPECT_EQ(read_file(live), "new") << c.name;
    EXPECT_FALSE(fs::is_symlink(backup)) << c.name;
    const FileIdentity kept = identity_of(backup);
    // A matching inode means the old file was linked into the backups folder; otherwise it was
    // copied.
    EXPECT_EQ(kept.inode == old_file.inode, c.linked) << c.name;
    EXPECT_EQ(kept.names, 1u) << c.name;
    EXPECT_EQ(identity_of(live).names, 1u) << c.name;
    // Another program rewriting the live file in place leaves the backup.
    write_file(live, "edited in place");
    EXPECT_EQ(read_file(backup), "old") << c.name;
  }
}

// Looks, at the rename of the target, at what a crash right then would leave.
class RecordingRename final : public ProjectFileSeam {
 public:
  explicit RecordingRename(fs::path backup) : backup_(std::move(backup)) {}
  std::error_code rename(const std::string& from, const std::string& to) const override {
    // The three reads run before the real rename, capturing the state a crash at that instant
    // would leave.
    backup_then_ = read_file(backup_);
    target_then_ = read_file(to);
    staged_then_ = read_file(from);
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error;
  }
  fs::path backup_;
  // mutable because rename is a const override, yet it must record what it saw.
  mutable std::string backup_then_, target_then_, staged_then_;
};

TEST_F(ProjectWrites, TheBackupIsInPlaceBeforeTheRename) {
  write_file(project_dir() / "outline.json", "old");
  const RecordingRename seam(backups() / "outline.json-1700000000000.bak");
  const ScopedProjectFileSeam scoped(seam);
  ASSERT_TRUE(write_project_file_atomic(project(), "outline.json", "new", false));
  // The backup already held the old bytes when the rename ran, so a crash then would leave both
  // the old file and its backup.
  EXPECT_EQ(seam.backup_then_, "old");
  EXPECT_EQ(seam.target_then_, "old");
  EXPECT_EQ(seam.staged_then_, "new");
}

// Checks at each rename that the staging file holds exactly the bytes of the
// writer doing the rename: concurrent writers of one file share a staging
// name, so without the per-file lock one would rename the other's bytes.
thread_local const std::string* expected_bytes = nullptr;

class CheckingRename final : public ProjectFileSeam {
 public:
  std::error_code rename(const std::string& from, const std::string& to) const override {
    // expected_bytes is thread_local, so each rename is compared with the content of the thread
    // doing it.
    if (read_file(from) != *expected_bytes) ++mismatches_;
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error;
  }
  // Atomic because renames from many writer threads update it.
  mutable std::atomic<int> mismatches_{0};
};

TEST_F(ProjectWrites, ConcurrentWritesOfOneFileNeverMixTheirStagedBytes) {
  const CheckingRename seam;
  const ScopedProjectFileSeam scoped(seam);
  constexpr int kWriters = 8;
  // The latch releases all eight writers at once so their writes overlap.
  std::latch start(kWriters);
  std::vector<std::string> contents;
  // Each writer has 200,000 bytes of a single distinct letter, so any mix of two writers' bytes
  // differs from every expected content.
  for (int i = 0; i < kWriters; ++i) contents.push_back(std::string(200'000, static_cast<char>('a' + i)));
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      expected_bytes = &contents[static_cast<std::size_t>(i)];
      start.arrive_and_wait();
      for (int round = 0; round < 5; ++round) {
        // Five rounds per writer, 40 writes in all, any failure counted.
        if (!write_project_file_atomic(project(), "chapters/index.json", *expected_bytes, false)) ++failures;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(seam.mismatches_.load(), 0);
  const std::string final_content = read_file(project_dir() / "chapters" / "index.json");
  // The final file must equal exactly one writer's full content.
  EXPECT_NE(std::find(contents.begin(), contents.end(), final_content), contents.end());
}

}  // namespace project_writes_test
}  // namespace talmosk::project_host
