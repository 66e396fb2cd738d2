#include "project_host/files/project_read_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/clock.hpp"
#include "core/json_heap_bytes.hpp"
#include "project_host/files/project_writes.hpp"
#include "project_host/files/project_json_files.hpp"
#include "runtime/blocking_tasks.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::project_host {
namespace project_read_cache_test {

namespace fs = std::filesystem;
using core::Json;
using talmosk::testing::read_file;
using talmosk::testing::TempDir;
using talmosk::testing::write_file;

template <class T>
std::string error_of(const core::Result<T>& result) {
  return result ? std::string() : result.error();
}

// The World Bible writer tells the back-end worker in the background; point
// it at the test worker so no real back end is started, and let those
// background tasks finish before the process tears its statics down. The
// test binary holds every test source, so this applies only to a process that
// runs the cases below.
class TestWorkerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto* unit = ::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
      const auto* suite = unit->GetTestSuite(i);
      if (std::string_view(suite->name()) == "ProjectReadCacheTest" && suite->should_run()) {
        ::setenv("TAL_MOSK_BACKEND_EXE", talmosk::testing::test_worker_path(), 1);
      }
    }
  }
  void TearDown() override {
    runtime::task_pool().wait_until_idle();
    runtime::blocking_pool().wait_until_idle();
  }
};
const auto* const test_worker_environment = ::testing::AddGlobalTestEnvironment(new TestWorkerEnvironment);

const core::SystemTime kStart{std::chrono::milliseconds(1'700'000'000'000)};

class ProjectReadCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(project_dir()); }
  fs::path project_dir() const { return root_ / "novel"; }
  std::string project() const { return project_dir().string(); }
  Json read(std::string_view relative) {
    auto document = read_project_json_file(project(), relative);
    EXPECT_TRUE(document) << relative << ": " << error_of(document);
    return document.value_or(Json());
  }
  std::string read_error(std::string_view relative) {
    auto document = read_project_json_file(project(), relative);
    EXPECT_FALSE(document) << relative;
    return error_of(document);
  }

  TempDir root_;
  core::ManualClock clock_{kStart};
  core::ScopedClock scoped_clock_{clock_};
};

TEST_F(ProjectReadCacheTest, EntriesAreServedForThirtySeconds) {
  write_file(project_dir() / "world-bible.json", R"({"v":1})");
  EXPECT_EQ(read("world-bible.json"), Json({{"v", 1}}));
  write_file(project_dir() / "world-bible.json", R"({"v":2})");
  clock_.advance(std::chrono::milliseconds(29'999));
  EXPECT_EQ(read("world-bible.json"), Json({{"v", 1}}));
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(read("world-bible.json"), Json({{"v", 2}}));
  write_file(project_dir() / "world-bible.json", R"({"v":3})");
  clock_.set(kStart);  // a clock that went back cannot vouch for the entry
  EXPECT_EQ(read("world-bible.json"), Json({{"v", 3}}));
}

// Past its window an entry is renewed, the same shared document served
// without a read, while the file's stamp is the one read and vouched for it;
// any change, a young file, a file that appears or goes, and a studio write
// each make the next read after the window (or at once) read the file.
TEST_F(ProjectReadCacheTest, EntriesPastTheWindowAreRenewedWhileTheFileIsUnchanged) {
  const auto shared = [this](std::string_view relative) {
    auto document = read_project_json_shared(project(), relative);
    EXPECT_TRUE(document) << relative << ": " << error_of(document);
    return document.value_or(nullptr);
  };
  const auto past_the_window = [this] { clock_.advance(kProjectReadFreshFor); };
  const fs::path world = project_dir() / "world-bible.json";
  write_file(world, R"({"v":1})");

  // Read on a clock well past the file's times: its stamp vouches for it.
  clock_.set(std::chrono::system_clock::now() + std::chrono::seconds(10));
  const auto first = shared("world-bible.json");
  past_the_window();
  EXPECT_EQ(shared("world-bible.json"), first);
  past_the_window();
  past_the_window();
  EXPECT_EQ(shared("world-bible.json"), first);

  // Same size, modification time put back: the change time still moves.
  struct stat before {};
  ASSERT_EQ(::stat(world.c_str(), &before), 0);
  write_file(world, R"({"v":2})");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, world.c_str(), times, 0), 0);
  EXPECT_EQ(shared("world-bible.json"), first);  // still within the renewed window
  past_the_window();
  const auto second = shared("world-bible.json");
  EXPECT_EQ(*second, Json({{"v", 2}}));

  // A file written within the settle time of its read is read again.
  clock_.set(std::chrono::system_clock::now());
  write_file(world, R"({"v":3})");
  invalidate_project_read_cache(project());
  const auto young = shared("world-bible.json");
  EXPECT_EQ(*young, Json({{"v", 3}}));
  past_the_window();
  const auto reread = shared("world-bible.json");
  EXPECT_NE(reread, young);
  EXPECT_EQ(*reread, Json({{"v", 3}}));

  // A missing file stays renewed while missing, and is read once it appears.
  clock_.set(std::chrono::system_clock::now() + std::chrono::seconds(10));
  const auto missing = shared("terms.json");
  EXPECT_EQ(*missing, Json::array());
  past_the_window();
  EXPECT_EQ(shared("terms.json"), missing);
  write_file(project_dir() / "terms.json", "[1]");
  past_the_window();
  EXPECT_EQ(*shared("terms.json"), Json::parse("[1]"));
  ::unlink((project_dir() / "terms.json").c_str());
  past_the_window();
  EXPECT_EQ(*shared("terms.json"), Json::array());

  // A dropped entry whose file is unchanged and settled is served again as
  // the same document, without a parse; a write through the studio drops the
  // entry and is read at once.
  const auto kept = shared("world-bible.json");
  invalidate_project_read_cache(project());
  EXPECT_FALSE(project_read_cache().lookup(project(), "world-bible.json"));
  EXPECT_EQ(shared("world-bible.json"), kept);
  ASSERT_TRUE(write_project_file_atomic(project(), "world-bible.json", R"({"v":4})", false));
  invalidate_project_read_cache(project());
  const auto written = shared("world-bible.json");
  EXPECT_NE(written, kept);
  EXPECT_EQ(*written, Json({{"v", 4}}));
}

// However many documents are stored, the cache holds at most its bound; the
// entries used least recently go first, and a document larger than the whole
// bound is served by the reader but never stored.
TEST_F(ProjectReadCacheTest, EntriesStayWithinTheByteBound) {
  const auto document_of = [](int chapters) {
    Json index = Json::array();
    for (int at = 0; at < chapters; ++at) index.push_back({{"id", "chapter-" + std::to_string(at)}});
    return std::make_shared<const Json>(std::move(index));
  };
  const auto one = document_of(100);
  const std::size_t one_bytes = core::json_heap_bytes(*one);
  ProjectReadCache cache(3 * one_bytes);
  const ProjectFileStamp stamp;
  for (int project_at = 0; project_at < 8; ++project_at) {
    const std::string path = "/books/" + std::to_string(project_at);
    cache.store(path, "chapters/index.json", one, stamp, true, one_bytes);
    EXPECT_LE(cache.bytes(), 3 * one_bytes) << path;
    // The first book is read before every store, so it stays.
    EXPECT_EQ(cache.lookup("/books/0", "chapters/index.json"), one) << path;
  }
  EXPECT_EQ(cache.bytes(), 3 * one_bytes);
  EXPECT_EQ(cache.lookup("/books/6", "chapters/index.json"), one);
  EXPECT_EQ(cache.lookup("/books/7", "chapters/index.json"), one);
  EXPECT_EQ(cache.lookup("/books/5", "chapters/index.json"), nullptr);

  const auto huge = document_of(400);
  cache.store("/books/huge", "chapters/index.json", huge, stamp, true, core::json_heap_bytes(*huge));
  EXPECT_EQ(cache.lookup("/books/huge", "chapters/index.json"), nullptr);
  EXPECT_EQ(cache.lookup("/books/0", "chapters/index.json"), one);
  cache.invalidate("/books/0");
  EXPECT_EQ(cache.bytes(), 2 * one_bytes);
}

TEST_F(ProjectReadCacheTest, InvalidationDropsExactlyThatProject) {
  write_file(root_ / "novel2" / "terms.json", "[1]");
  write_file(project_dir() / "terms.json", "[1]");
  const std::string other = (root_ / "novel2").string();
  ASSERT_TRUE(read_project_json_file(other, "terms.json"));
  EXPECT_EQ(read("terms.json"), Json::parse("[1]"));
  write_file(project_dir() / "terms.json", "[2]");
  write_file(root_ / "novel2" / "terms.json", "[2]");
  invalidate_project_read_cache(project());
  EXPECT_EQ(read("terms.json"), Json::parse("[2]"));
  EXPECT_EQ(read_project_json_file(other, "terms.json").value_or(Json()), Json::parse("[1]"));
}

TEST_F(ProjectReadCacheTest, MissingAndBlankFilesReadAsTheirDefaults) {
  write_file(project_dir() / "terms.json", "");
  write_file(project_dir() / "summaries.json", "  \n\t\n");
  const std::pair<const char*, Json> cases[] = {
      {"terms.json", Json::array()},
      {"summaries.json", Json::array()},
      {"characters.json", Json::array()},
      {"outline.json", Json::parse(R"({"arcs":[],"chapters":[],"timelineNotes":[]})")},
      {"world-bible.json", Json::parse(R"({"promptMemory":"","entries":[],"changeRecords":[]})")},
      {"style-bible.json", Json::parse(R"({"project":""})")},
      {"settings.json", Json::object()},
      {"sub/terms.json", Json::object()},
  };
  for (const auto& [relative, expected] : cases) {
    EXPECT_EQ(read(relative), expected) << relative;
    auto in_missing_project = read_project_json_file((root_ / "gone").string(), relative);
    EXPECT_EQ(in_missing_project.value_or(Json()), expected) << relative;
  }
}

TEST_F(ProjectReadCacheTest, BrokenDocumentsFailAndAreNotCached) {
  write_file(project_dir() / "characters.json", "[1,\n 2 x");
  EXPECT_EQ(read_error("characters.json"), "characters.json is not valid JSON (line 2, column 4).");
  write_file(project_dir() / "characters.json", "[1, 2]");
  EXPECT_EQ(read("characters.json"), Json::parse("[1, 2]"));

  write_file(project_dir() / "project.json", "\xEF\xBB\xBF{\"name\":\"x\"}");
  EXPECT_EQ(read_error("project.json"), "project.json is not valid JSON (line 1, column 1).");
  write_file(project_dir() / "terms.json", "[\"\xFF\"]");
  EXPECT_EQ(read_error("terms.json"), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_error("../x.json"), "relative path escapes project folder");
  EXPECT_EQ(error_of(read_project_json_file("novel", "x.json")), "project path is not absolute");
}

TEST_F(ProjectReadCacheTest, ProviderContextAddsTheProjectDocuments) {
  const Json blank = {{"projectPath", "   "}, {"recentChapters", {1}}};
  EXPECT_EQ(load_provider_project_context(blank).value_or(Json()), blank);

  write_file(project_dir() / "terms.json", R"([{"term":"x"}])");
  auto loaded = load_provider_project_context({{"projectPath", project()}, {"glossary", "old"}, {"other", 1}});
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->at("glossary"), Json::parse(R"([{"term":"x"}])"));
  EXPECT_EQ(loaded->at("styleBible"), Json::parse(R"({"project":""})"));
  EXPECT_EQ(loaded->at("worldBible").at("entries"), Json::array());
  EXPECT_EQ(loaded->at("characters"), Json::array());
  EXPECT_EQ(loaded->at("other"), 1);

  write_file(project_dir() / "summaries.json", "{");
  invalidate_project_read_cache(project());
  auto failed = load_provider_project_context({{"projectPath", project()}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("summaries.json is not valid JSON (")) << failed.error();
}

TEST_F(ProjectReadCacheTest, WorldBibleWriterBacksUpAndDropsCachedReads) {
  const fs::path backups = project_dir() / ".tal-mosk" / "backups";
  ASSERT_TRUE(save_world_bible_file(project(), {{"entries", Json::array()}}));
  EXPECT_EQ(read_file(project_dir() / "world-bible.json"), "{\n  \"entries\": []\n}");
  EXPECT_FALSE(fs::exists(backups));
  EXPECT_EQ(read("world-bible.json"), Json({{"entries", Json::array()}}));

  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(save_world_bible_file(project(), {{"entries", {1}}}));
  EXPECT_EQ(read_file(backups / "world-bible.json-1700000000001.bak"), "{\n  \"entries\": []\n}");
  EXPECT_EQ(read("world-bible.json"), Json({{"entries", {1}}}));

  auto restored = restore_project_backup_from_path(project(), "world-bible.json",
                                                   (backups / "world-bible.json-1700000000001.bak").string());
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, Json::parse(R"({"restoredBackup":"world-bible.json-1700000000001.bak","success":true})"));
  EXPECT_EQ(read("world-bible.json"), Json({{"entries", Json::array()}}));
  EXPECT_EQ(error_of(restore_project_backup_from_path(project(), "world-bible.json", "/etc/passwd")),
            "relative path escapes project folder");
}

}  // namespace project_read_cache_test
}  // namespace talmosk::project_host
