#include "project_host/chapters/chapter_list_snapshot.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/clock.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_host/files/project_writes.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::project_host {
namespace chapter_list_snapshot_test {

using core::Json;
using testing::TempDir;
using testing::write_file;

// The index stays as it was on disk, so the caches serve the same document
// after every drop; the catalog is kept while nothing was written, and a
// body written through the studio shows in the flags at once.
TEST(SplitChapterCatalog, KeptUntilAWriteThroughTheStudio) {
  TempDir project;
  const std::string path = project.path().string();
  write_file(project / "chapters/index.json", R"([{"id":"c1","title":"One"},{"id":"c2","title":"Two"}])");
  write_file(project / "chapters/content/c1/source.md", "Eins");
  core::ManualClock clock(std::chrono::system_clock::now() + std::chrono::hours(1));
  core::ScopedClock scoped(clock);
  const auto catalog = [&path] {
    auto rows = load_split_chapter_catalog_shared(path);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error());
    return rows ? *rows : nullptr;
  };
  const auto first = catalog();
  ASSERT_EQ(first->size(), 2U);
  EXPECT_EQ(first->at(1).at("hasSource"), false);
  EXPECT_EQ(catalog(), first);

  ASSERT_TRUE(write_project_file_atomic(path, "chapters/content/c2/source.md", "Zwei", false));
  invalidate_project_read_cache(path);
  const auto written = catalog();
  EXPECT_NE(written, first);
  EXPECT_EQ(written->at(1).at("hasSource"), true);
  EXPECT_EQ(written->at(0).at("title"), "One");
  EXPECT_EQ(catalog(), written);
}

}  // namespace chapter_list_snapshot_test
}  // namespace talmosk::project_host
