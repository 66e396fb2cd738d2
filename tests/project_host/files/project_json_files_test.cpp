/*
 * Tests the read-modify-write path for project JSON documents. update_project_json_file hands the
 * current document, or the file's default when it is missing, to a callback, then writes back
 * whatever the callback returns. A failed Result or an empty optional writes nothing. Concurrent
 * updates of one document are serialized through a lock whose name comes from
 * project_document_lock_name, so equivalent spellings of a path must map to one name.
 */
#include "project_host/files/project_json_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "project_host/files/project_file_locks.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::project_host {
namespace project_json_files_test {

namespace fs = std::filesystem;
using talmosk::testing::read_file;
using talmosk::testing::TempDir;
using talmosk::testing::write_file;

// Fixture giving each test a fresh temporary root with an empty "novel" project folder.
class UpdateProjectJson : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_ / "novel"); }
  std::string project() const { return (root_ / "novel").string(); }

  TempDir root_;
};

TEST_F(UpdateProjectJson, ConcurrentUpdatesOfOneDocumentLoseNothing) {
  write_file(root_ / "novel" / "project.json", R"({"name":"Novel"})");
  constexpr int kWriters = 12;
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // Two spellings of one project must share the lock.
    const std::string path = i % 2 == 0 ? project() : project() + "/./";
    // Path and i are copied into each thread, so writer i adds exactly "key<i>"; with twelve
    // writers and one starting key the final document must hold thirteen keys.
    writers.emplace_back([path, i] {
      auto updated = update_project_json_file(path, "project.json", [i](core::Json current) {
        current["key" + std::to_string(i)] = i;
        // A filled optional asks for this document to replace the stored one.
        return core::Result<std::optional<core::Json>>(std::move(current));
      });
      // error() is read only when the update failed, since the ternary picks it only in that
      // branch.
      EXPECT_TRUE(updated.has_value()) << (updated ? "" : updated.error());
    });
  }
  for (auto& writer : writers) writer.join();
  // Drops any cached copy so the read below parses the file as the last writer left it.
  invalidate_project_read_cache(project());
  auto stored = read_project_json_file(project(), "project.json");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)["name"], "Novel");
  // Every key survives only if no two read-modify-write cycles interleaved, since an unlocked
  // writer would overwrite another's addition.
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ((*stored)["key" + std::to_string(i)], i) << i;
}

TEST_F(UpdateProjectJson, RefusedOrEmptyUpdateWritesNothing) {
  const std::string before = R"({"name":"Novel"})";
  write_file(root_ / "novel" / "project.json", before);
  auto refused = update_project_json_file(project(), "project.json", [](core::Json) {
    // A failed Result refuses the update, and its message reaches the caller unchanged.
    return core::Result<std::optional<core::Json>>(core::fail("no thanks"));
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "no thanks");
  auto unchanged = update_project_json_file(project(), "project.json", [](core::Json) {
    // An empty optional means no change: the current document is returned, and the file keeps its
    // exact bytes, which the check against `before` confirms.
    return core::Result<std::optional<core::Json>>(std::optional<core::Json>());
  });
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ((*unchanged)["name"], "Novel");
  EXPECT_EQ(read_file(root_ / "novel" / "project.json"), before);
}

TEST_F(UpdateProjectJson, MissingDocumentStartsFromItsDefault) {
  auto updated = update_project_json_file(project(), "terms.json", [](core::Json current) {
    // terms.json was never written, so the callback receives its default, an empty array.
    EXPECT_TRUE(current.is_array());
    current.push_back("term");
    return core::Result<std::optional<core::Json>>(std::move(current));
  });
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(*updated, core::Json::array({"term"}));
}

TEST(ProjectDocumentLockName, SpellingsOfOneDocumentShareAName) {
  TempDir root;
  fs::create_directories(root.path() / "novel");
  const std::string plain = (root.path() / "novel").string();
  const std::string name = project_document_lock_name(plain, "project.json");
  EXPECT_EQ(project_document_lock_name(plain + "/", "project.json"), name);
  // "/../novel" and "./project.json" name the same folder and file, so they must get the same lock
  // name; a different document in the same project must get another.
  EXPECT_EQ(project_document_lock_name(plain + "/../novel", "./project.json"), name);
  EXPECT_NE(project_document_lock_name(plain, "world-bible.json"), name);
}

}  // namespace project_json_files_test
}  // namespace talmosk::project_host
