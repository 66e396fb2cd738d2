#include "project_host/files/project_document_snapshots.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "project_host/files/project_writes.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::project_host {
namespace project_document_snapshots_test {

namespace fs = std::filesystem;
using core::Json;
using talmosk::testing::pass_the_file_time_of;
using talmosk::testing::TempDir;
using talmosk::testing::write_file;

// The clock runs an hour ahead of the file times, so every file written by
// the test counts as settled and its document is kept.
class ProjectDocumentSnapshotsTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(file(), R"([{"id":"c1","note":"mine"}])"); }
  fs::path file() const { return root_.path() / "chapters/index.json"; }
  std::string project() const { return root_.path().string(); }
  std::shared_ptr<const Json> read() {
    auto document = read_project_json_snapshot(project(), "chapters/index.json");
    EXPECT_TRUE(document) << (document ? "" : document.error());
    return document ? *document : nullptr;
  }

  TempDir root_;
  core::ManualClock clock_{std::chrono::system_clock::now() + std::chrono::hours(1)};
  core::ScopedClock scoped_clock_{clock_};
};

TEST_F(ProjectDocumentSnapshotsTest, AnUnchangedSettledFileIsParsedOnce) {
  const auto first = read();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, Json::parse(R"([{"id":"c1","note":"mine"}])"));
  EXPECT_EQ(read(), first);
  // Another spelling of the same file shares the entry.
  auto again = read_project_json_snapshot(project() + "/", "chapters/index.json");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, first);
}

// Every way the file can change under a kept document is seen by the next
// read. The same-size rewrite with its modification time put back is seen
// only through the status-change time.
TEST_F(ProjectDocumentSnapshotsTest, EveryChangeOfTheFileIsSeenByTheNextRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, const std::string& project)> change;
    Json expected;
  };
  const Json theirs = Json::parse(R"([{"id":"c1","note":"them"}])");
  const std::vector<Case> cases = {
      {"rewritten in place, same size, old modification time",
       [](const fs::path& file, const std::string&) {
         const auto modified = fs::last_write_time(file);
         pass_the_file_time_of(file);
         write_file(file, R"([{"id":"c1","note":"them"}])");
         fs::last_write_time(file, modified);
       },
       theirs},
      {"another file renamed over it",
       [](const fs::path& file, const std::string&) {
         const fs::path staged = file.parent_path() / "index.staged";
         write_file(staged, R"([{"id":"c1","note":"them"}])");
         fs::rename(staged, file);
       },
       theirs},
      {"written by this process",
       [](const fs::path&, const std::string& project) {
         ASSERT_TRUE(write_project_file_atomic(project, "chapters/index.json",
                                               R"([{"id":"c1","note":"them"}])", false));
       },
       theirs},
      {"removed", [](const fs::path& file, const std::string&) { fs::remove(file); }, Json::object()},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write_file(file(), R"([{"id":"c1","note":"mine"}])");
    const auto kept = read();
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(read(), kept);
    row.change(file(), project());
    const auto now = read();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(*now, row.expected);
    EXPECT_NE(now, kept);
  }
}

// A file changed within the file system's time granularity of the read
// could keep its times; such a young file is read again every time, and a
// clock that went back cannot vouch for a kept document.
TEST_F(ProjectDocumentSnapshotsTest, YoungFilesAndABackwardClockAreReadAgain) {
  clock_.set(std::chrono::system_clock::now());
  const auto young = read();
  EXPECT_NE(read(), young);

  clock_.set(std::chrono::system_clock::now() + std::chrono::hours(1));
  const auto kept = read();
  EXPECT_EQ(read(), kept);
  clock_.advance(-std::chrono::minutes(1));
  EXPECT_NE(read(), kept);
}

TEST_F(ProjectDocumentSnapshotsTest, ReadsFailAsTheReadCacheFailsAndKeepNothing) {
  write_file(file(), "[1,");
  auto broken = read_project_json_snapshot(project(), "chapters/index.json");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("chapters/index.json is not valid JSON (")) << broken.error();
  write_file(file(), "\xEF\xBB\xBF[]");
  EXPECT_FALSE(read_project_json_snapshot(project(), "chapters/index.json"));
  write_file(file(), "[\"\xFF\"]");
  auto invalid = read_project_json_snapshot(project(), "chapters/index.json");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "stream did not contain valid UTF-8");
  write_file(file(), "  \n");
  EXPECT_EQ(*read(), Json::object());
  auto escaping = read_project_json_snapshot(project(), "../outside.json");
  EXPECT_FALSE(escaping);
}

// The kept documents never hold more than the store's bound: reading more
// files lets go of those used least recently (they are parsed again when next
// read), and a document larger than the whole bound is served but not kept.
TEST_F(ProjectDocumentSnapshotsTest, KeptDocumentsStayWithinTheByteBound) {
  const auto index_text = [](int chapters) {
    Json index = Json::array();
    for (int at = 0; at < chapters; ++at) index.push_back({{"id", "chapter-" + std::to_string(at)}});
    return index.dump();
  };
  for (int book = 0; book < 6; ++book) write_file(root_.path() / std::to_string(book) / "index.json", index_text(100));
  write_file(root_.path() / "huge" / "index.json", index_text(400));
  const auto read_in = [this](ProjectDocumentSnapshots& store, const std::string& book) {
    auto read = store.read((root_.path() / book).string(), "index.json");
    EXPECT_TRUE(read) << (read ? "" : read.error());
    return read ? *read : SharedProjectDocument{};
  };
  ProjectDocumentSnapshots unbounded(std::size_t{1} << 30);
  const std::size_t one_bytes = read_in(unbounded, "0").bytes;
  ASSERT_GT(one_bytes, 100 * sizeof(Json));

  ProjectDocumentSnapshots store(3 * one_bytes);
  const auto read_from = [&](const std::string& book) { return read_in(store, book).document; };
  const auto first = read_from("0");
  const auto second = read_from("1");
  for (int book = 2; book < 6; ++book) {
    read_from(std::to_string(book));
    EXPECT_LE(store.bytes(), 3 * one_bytes) << book;
    EXPECT_EQ(read_from("0"), first) << book;  // used before every other read, so kept
  }
  EXPECT_EQ(store.bytes(), 3 * one_bytes);
  const auto last = read_from("5");
  EXPECT_EQ(read_from("5"), last);
  const auto again = read_from("1");  // let go of: parsed afresh
  EXPECT_NE(again, second);
  EXPECT_EQ(*again, *second);

  const auto huge = read_from("huge");
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(huge->size(), 400U);
  EXPECT_NE(read_from("huge"), huge);
  EXPECT_LE(store.bytes(), 3 * one_bytes);
  EXPECT_EQ(read_from("1"), again);
}

}  // namespace project_document_snapshots_test
}  // namespace talmosk::project_host
