/*
 * Tests the per-project read-scope revision table. Paths are normalised to a key;
 * bump_project_read_scope_revision raises that key's counter and tells every registered listener,
 * and project_read_scope_revision reads the counter without changing it. The table is
 * process-wide, so each test uses a fresh uuid path, and one listener log is shared by the whole
 * process.
 */
#include "runtime/read_scope_revision.hpp"

#include <algorithm>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/uuid.hpp"

namespace talmosk::runtime {
namespace read_scope_revision_test {

// The table is process-wide: every test names projects of its own.
std::string fresh_project() { return "/home/reader/Novels/" + core::new_uuid_v4(); }

// Every project key bumped since the listener was registered, in order.
struct BumpLog {
  std::mutex mutex;
  std::vector<std::string> keys;
  // Copies under the lock because listeners may append from other threads while a test reads.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return keys;
  }
};

std::shared_ptr<BumpLog> bump_log() {
  // A static local, so the listener is registered once per process on first use; tests therefore
  // compare log sizes before and after instead of expecting an empty log.
  static const std::shared_ptr<BumpLog> log = [] {
    auto created = std::make_shared<BumpLog>();
    add_read_scope_bump_listener([created](const std::string& key) {
      std::lock_guard lock(created->mutex);
      created->keys.push_back(key);
    });
    return created;
  }();
  return log;
}

TEST(ReadScopeRevision, BumpsCountUpFromOneAndReadsDoNotBump) {
  const std::string project = fresh_project();
  // A key never bumped reads 0, and the first bump answers 1.
  EXPECT_EQ(project_read_scope_revision(project), 0u);
  EXPECT_EQ(bump_project_read_scope_revision(project), 1u);
  EXPECT_EQ(bump_project_read_scope_revision(project), 2u);
  EXPECT_EQ(project_read_scope_revision(project), 2u);
  EXPECT_EQ(project_read_scope_revision(project), 2u);
}

TEST(ReadScopeRevision, BlankOrSlashOnlyPathsAnswerZeroAndTellNoListener) {
  auto log = bump_log();
  const auto before = log->snapshot().size();
  // Blank text, ideographic space included, and paths made only of slashes or backslashes have no
  // key, so they stay at 0 and the log does not grow.
  for (const char* path : {"", "   ", "\t\u3000\n", "/", "//", "\\\\", " / "}) {
    EXPECT_EQ(bump_project_read_scope_revision(path), 0u) << '"' << path << '"';
    EXPECT_EQ(project_read_scope_revision(path), 0u) << '"' << path << '"';
  }
  EXPECT_EQ(log->snapshot().size(), before);
}

TEST(ReadScopeRevision, OneFolderWrittenInDifferentFormsSharesOneRevision) {
  struct Case {
    const char* path;
    const char* key;
  };
  // Outer white space (no-break and em space too) and trailing separators are dropped and
  // backslashes become slashes, while letters keep their case and accents.
  const Case cases[] = {
      {"  C:\\Users\\ÄNNE\\Book\\  ", "C:/Users/ÄNNE/Book"},
      {"/srv/Novels/Book//", "/srv/Novels/Book"},
      {"\u00a0/srv/ΣΟΦΙΑ\u2003", "/srv/ΣΟΦΙΑ"},
      {"relative\\dir", "relative/dir"},
  };
  for (const Case& row : cases) EXPECT_EQ(normalize_project_key(row.path), row.key) << row.path;

  const std::string id = core::new_uuid_v4();
  // The backslash form, the slash form and a padded trailing-slash form all name one key, so the
  // count goes 1, 1, 2.
  EXPECT_EQ(bump_project_read_scope_revision("D:\\Stories\\" + id + "\\"), 1u);
  EXPECT_EQ(project_read_scope_revision("D:/Stories/" + id), 1u);
  EXPECT_EQ(bump_project_read_scope_revision(" D:/Stories/" + id + "/"), 2u);
}

TEST(ReadScopeRevision, FoldersDifferingOnlyInLetterCaseAreTwoProjects) {
  const std::string project = fresh_project();
  // The same path with NOVELS in capitals: keys are compared case-sensitively, so this one starts
  // at 0.
  const std::string upper = "/home/reader/NOVELS/" + project.substr(project.rfind('/') + 1);
  EXPECT_EQ(bump_project_read_scope_revision(project), 1u);
  EXPECT_EQ(project_read_scope_revision(upper), 0u);
  EXPECT_EQ(bump_project_read_scope_revision(upper), 1u);
  EXPECT_EQ(project_read_scope_revision(project), 1u);
}

// Keys are compared whole: a sibling with a longer name and a subfolder each keep their own
// counter.
TEST(ReadScopeRevision, ProjectsSharingAKeyPrefixAreIndependent) {
  const std::string project = fresh_project();
  bump_project_read_scope_revision(project);
  EXPECT_EQ(project_read_scope_revision(project + "-sequel"), 0u);
  EXPECT_EQ(project_read_scope_revision(project + "/drafts"), 0u);
}

TEST(ReadScopeRevision, ABumpMakesCachedEntriesStaleAndTellsListenersTheKey) {
  // The smallest cache that follows the header's contract: entries keyed by
  // (project key, revision), dropped when a listener hears the key.
  auto log = bump_log();
  const std::string project = fresh_project();
  const std::string key = normalize_project_key(project);
  std::map<std::pair<std::string, std::uint64_t>, std::string> cache;
  cache[{key, project_read_scope_revision(project)}] = "old chapter text";

  // The trailing slash still maps to key, so the bump moves its revision from 0 to 1 and the (key,
  // 0) entry no longer matches.
  bump_project_read_scope_revision(project + "/");
  EXPECT_FALSE(cache.contains({key, project_read_scope_revision(project)}));
  const auto heard = log->snapshot();
  // The listener heard the normalised key once, not the path as passed.
  EXPECT_EQ(std::count(heard.begin(), heard.end(), key), 1);
}

TEST(ReadScopeRevision, ConcurrentBumpsEachGetTheirOwnRevision) {
  const std::string project = fresh_project();
  constexpr int kThreads = 8;
  constexpr int kBumps = 50;
  // The latch releases all eight threads together so their bumps overlap.
  std::latch start(kThreads);
  std::vector<std::vector<std::uint64_t>> answers(kThreads);
  {
    // The jthreads join when this block ends, so answers is complete before it is read; each
    // thread writes only its own vector, so no lock is needed.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < kBumps; ++i) answers[t].push_back(bump_project_read_scope_revision(project));
      });
    }
  }
  std::vector<std::uint64_t> all;
  for (const auto& list : answers) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  std::vector<std::uint64_t> expected(kThreads * kBumps);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i + 1;
  // 8 threads times 50 bumps: the sorted answers must be exactly 1 to 400, so no revision was
  // handed out twice or skipped.
  EXPECT_EQ(all, expected);
}

}  // namespace read_scope_revision_test
}  // namespace talmosk::runtime
