// Book and volume assignment in both stores, read back through the host.
#include <string>

#include "chapters/chapter_storage_fixture.hpp"

namespace talmosk::testing {
namespace chapter_assignment_test {

using core::Json;

// Every test starts from a v1 project, with project.json and chapters.json seeded from
// v1_chapters, before any migration.
class ChapterAssignment : public ChapterStorageTest {
 protected:
  void SetUp() override {
    ChapterStorageTest::SetUp();
    put_json("project.json", Json{{"name", "Book"}});
    put_json("chapters.json", v1_chapters());
  }
  Json assign_book(const Json& ids, const std::string& book) {
    return ok("assign_chapters_to_book", {{"chapterIds", ids}, {"bookId", book}});
  }
  // Collects one key from every row, with null where the row lacks it, so a whole column can be
  // compared in one expectation.
  static Json member_of(const Json& rows, const char* key) {
    Json values = Json::array();
    for (const Json& row : rows) values.push_back(row.contains(key) ? row[key] : Json());
    return values;
  }
};

TEST_F(ChapterAssignment, BooksAndVolumesRoundTripInTheSplitStore) {
  ok("migrate_chapter_storage");
  // The ids include an unknown one and a duplicate. The reply lists c1 once and before c3, in
  // store order rather than request order, and reports the unknown id apart.
  const Json result = assign_book(Json::array({"c3", "missing", "c1", "c1"}), "book-9");
  EXPECT_EQ(result, (Json{{"ok", true},
                          {"bookId", "book-9"},
                          {"chapters", Json::array({{{"id", "c1"}, {"bookId", "book-9"}},
                                                    {{"id", "c3"}, {"bookId", "book-9"}}})},
                          {"unknownChapterIds", Json::array({"missing"})}}));
  // The middle chapter was not named, so it keeps the bookId "main" it already had.
  EXPECT_EQ(member_of(loaded(), "bookId"), (Json::array({"book-9", "main", "book-9"})));

  ok("assign_chapters_to_volume", {{"chapterIds", Json::array({"c 2"})}, {"volumeId", "v7"}});
  // Only "c 2" is moved to v7. c1 keeps v1 and c3, which had no volume, stays without one.
  EXPECT_EQ(member_of(loaded(), "volumeId"), (Json::array({"v1", "v7", nullptr})));
  // A null volumeId removes the key, so the reply rows carry only their ids.
  const Json cleared =
      ok("assign_chapters_to_volume", {{"chapterIds", Json::array({"c1", "c 2"})}, {"volumeId", nullptr}});
  EXPECT_EQ(cleared.at("chapters"), (Json::array({{{"id", "c1"}}, {{"id", "c 2"}}})));
  EXPECT_EQ(member_of(loaded(), "volumeId"), (Json::array({nullptr, nullptr, nullptr})));
  // Bodies and other members are untouched by an assignment.
  EXPECT_EQ(loaded()[0].at("translated"), "ပထမ");
  // Reading the split index directly shows members the assignment does not touch, such as status,
  // are kept.
  EXPECT_EQ(Json::parse(get("chapters/index.json"))[0].at("status"), "draft");
  // Rewriting the index leaves at least one backup of the previous file.
  EXPECT_GE(backups_of("chapters/index.json"), 1);
}

// Without migration the assignment goes into chapters.json itself. Only row 1 gains bookId, no
// split index is created, and exactly one backup is written.
TEST_F(ChapterAssignment, AV1ProjectRecordsTheAssignmentInChaptersJson) {
  assign_book(Json::array({"c 2"}), "book-2");
  const Json stored = Json::parse(get("chapters.json"));
  Json expected = v1_chapters();
  expected[1]["bookId"] = "book-2";
  EXPECT_EQ(stored, expected);
  EXPECT_FALSE(exists("chapters/index.json"));
  EXPECT_EQ(backups_of("chapters.json"), 1);
}

// An empty id list matches nothing, so the file is neither rewritten nor backed up.
TEST_F(ChapterAssignment, NoMatchWritesNothing) {
  const std::string before = get("chapters.json");
  const Json result = assign_book(Json::array(), "main");
  EXPECT_EQ(result.at("chapters"), Json::array());
  EXPECT_EQ(get("chapters.json"), before);
  EXPECT_EQ(backups_of("chapters.json"), 0);
}

// Each refusal comes before any write. A blank bookId counts as missing, ids must be strings, and
// volumeId may be null but not an empty string.
TEST_F(ChapterAssignment, RefusesMissingGroupsAndIds) {
  const std::string before = get("chapters.json");
  EXPECT_EQ(refused("assign_chapters_to_book", {{"chapterIds", Json::array({"c1"})}, {"bookId", " "}}),
            "bookId is required.");
  EXPECT_EQ(refused("assign_chapters_to_book", {{"chapterIds", Json::array({"c1"})}}), "bookId is required.");
  EXPECT_EQ(refused("assign_chapters_to_book", {{"chapterIds", Json::array({1})}, {"bookId", "b"}}),
            "chapterIds must be an array of strings.");
  EXPECT_EQ(refused("assign_chapters_to_volume", {{"chapterIds", Json::array({"c1"})}, {"volumeId", ""}}),
            "volumeId must be a non-empty string or null.");
  EXPECT_EQ(refused("assign_chapters_to_volume", {{"volumeId", "v"}}), "chapterIds must be an array of strings.");
  EXPECT_EQ(get("chapters.json"), before);
}

}  // namespace chapter_assignment_test
}  // namespace talmosk::testing
