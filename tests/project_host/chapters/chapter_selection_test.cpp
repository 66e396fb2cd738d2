/*
 * Checks two chapter lookups over a project folder. require_chapters_by_ids returns a
 * SelectedChapter for each requested id that exists, dropping unknown ones and failing only when
 * none match. select_export_chapters returns ExportChapter values and fails outright on the first
 * unknown id. Both apply an overrides array member by member, refuse a blank projectPath, and pass
 * on the store's read errors unchanged. The fixture writes a split store where only chapter a has
 * a translation.
 */
#include "project_host/chapters/chapter_selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace talmosk::project_host {
namespace chapter_selection_test {

using core::Json;
using testing::TempDir;
using testing::write_file;

// A split-store project with chapters a and b (stored in that order).
class ChapterSelectionTest : public ::testing::Test {
 protected:
  // Index order is a then b; b has no translated.md, so its translated member reads as an empty
  // string.
  ChapterSelectionTest() {
    write_file(project_ / "chapters/index.json", R"([{"id": "a", "title": "A"}, {"id": "b", "title": "B"}])");
    write_file(project_ / "chapters/content/a/source.md", "source a");
    write_file(project_ / "chapters/content/a/translated.md", "translated a");
    write_file(project_ / "chapters/content/b/source.md", "source b");
  }
  std::string project() const { return project_.path().string(); }

 private:
  TempDir project_;
};

TEST_F(ChapterSelectionTest, RequiredChaptersFollowTheRequestWithRepeatsAndSkipUnknownIds) {
  // The unknown x is dropped, b is returned twice, and the result follows request order rather
  // than store order.
  auto selected = require_chapters_by_ids(project(), {"b", "x", "a", "b"}, Json());
  ASSERT_TRUE(selected.has_value()) << selected.error();
  const std::vector<SelectedChapter> expected{
      {"b", "B", "source b", ""}, {"a", "A", "source a", "translated a"}, {"b", "B", "source b", ""}};
  EXPECT_EQ(*selected, expected);

  auto none = require_chapters_by_ids(project(), {"x", "y"}, Json());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "No chapters matched the requested ids.");
}

TEST_F(ChapterSelectionTest, OverridesWinMemberByMember) {
  // The first entry matches by chapterId alone; the second has an empty id and is ignored though
  // its chapterId names b; the third keeps b's title because 9 is not a string but replaces its
  // source with original; the last has no key and matches nothing.
  const Json overrides = Json::parse(R"([
    {"chapterId": "a", "translated": "unsaved translation"},
    {"id": "", "chapterId": "b", "title": "ignored: empty id"},
    {"id": "b", "title": 9, "original": "edited b"},
    {"title": "no key"}
  ])");
  auto selected = require_chapters_by_ids(project(), {"a", "b"}, overrides);
  ASSERT_TRUE(selected.has_value()) << selected.error();
  EXPECT_EQ((*selected)[0], (SelectedChapter{"a", "A", "source a", "unsaved translation"}));
  EXPECT_EQ((*selected)[1], (SelectedChapter{"b", "B", "edited b", ""}));

  // Export applies the same overrides, so a's unsaved translation appears there too.
  auto exported = select_export_chapters(project(), {"a"}, overrides);
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ((*exported)[0], (ExportChapter{"A", "source a", "unsaved translation", 0}));
}

TEST_F(ChapterSelectionTest, ExportKeepsRequestOrderAndFailsWholeOnAnUnknownId) {
  auto exported = select_export_chapters(project(), {"b", "a"}, Json::array());
  ASSERT_TRUE(exported.has_value()) << exported.error();
  // The last member follows the request position, 0 for b and 1 for a, not the store position
  // where a comes first.
  const std::vector<ExportChapter> expected{{"B", "source b", "", 0}, {"A", "source a", "translated a", 1}};
  EXPECT_EQ(*exported, expected);

  // One unknown id fails the whole export, though b exists.
  auto unknown = select_export_chapters(project(), {"b", "x"}, Json::array());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Requested export chapter id was not found: x");

  auto empty = select_export_chapters(project(), {}, Json::array());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "No chapters matched the requested export ids.");
}

// Whitespace-only paths are refused before any read; in an empty single-file store the error names
// only the first missing id.
TEST(ChapterSelection, BlankProjectPathAndEmptySingleFileStore) {
  for (const char* path : {"", "   ", "\t\n"}) {
    EXPECT_EQ(require_chapters_by_ids(path, {"a"}, Json()).error(), "projectPath is required.");
    EXPECT_EQ(select_export_chapters(path, {"a"}, Json()).error(), "projectPath is required.");
  }
  TempDir project;
  write_file(project / "chapters.json", "[]");
  EXPECT_EQ(select_export_chapters(project.path().string(), {"first", "second"}, Json()).error(),
            "Requested export chapter id was not found: first");
}

TEST(ChapterSelection, ReadErrorsOfTheStoreAreReturned) {
  TempDir project;
  write_file(project / "chapters/index.json", "[oops");
  const auto required = require_chapters_by_ids(project.path().string(), {"a"}, Json());
  // Even an empty id list reports the read error rather than the no-match message, so the store is
  // read before the list is checked.
  const auto exported = select_export_chapters(project.path().string(), {}, Json());
  ASSERT_FALSE(required.has_value());
  ASSERT_FALSE(exported.has_value());
  EXPECT_TRUE(required.error().starts_with("chapters/index.json is not valid JSON (")) << required.error();
  EXPECT_EQ(exported.error(), required.error());
}

}  // namespace chapter_selection_test
}  // namespace talmosk::project_host
