// The package built from the chapters the page sends and the package built
// from the project's own chapter store are the same bytes: the page may send
// only the chapter ids and leave the texts to the store. A preview is the
// same package without the texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "publication/publication_package.hpp"
#include "publication_fixture.hpp"

namespace talmosk::testing {
namespace package_test {

using core::Json;

class PackageSources : public PublicationProjectTest {
 protected:
  // The chapters as the page holds and sends them.
  static Json page_chapters() {
    Json chapters = Json::array();
    for (const Json& row : fixture_chapters()) {
      chapters.push_back({{"id", row["id"]}, {"title", row["title"]}, {"original", row["original"]},
                          {"translated", row["translated"]}});
    }
    return chapters;
  }
  // The fixture's chapters moved into the split store: an index and a folder of bodies per chapter.
  void split_the_store() const {
    Json index = Json::array();
    for (const Json& row : fixture_chapters()) {
      const std::string id = row["id"];
      index.push_back({{"id", id}, {"title", row["title"]}, {"createdAt", ""}});
      write_file(project_ / "chapters/content" / id / "source.md", row["original"].get<std::string>());
      write_file(project_ / "chapters/content" / id / "translated.md", row["translated"].get<std::string>());
    }
    write_file(project_ / "chapters/index.json", index.dump());
  }
};

TEST_F(PackageSources, TheStoreGivesThePackageThePageChaptersGive) {
  const Json base = {{"projectPath", path_},
                     {"visibility", "staged"},
                     {"integrityBlocked", false},
                     {"reviewIssues", {{{"chapterId", "c3"}, {"severity", "blocked"}, {"lifecycle", "open"}},
                                       {{"chapterId", "c7"}, {"severity", "warning"}}}},
                     {"adminChapterMappings", {{{"studioChapterId", "c2"}, {"adminChapterId", "adm-2"}}}}};
  const std::vector<Json> selections{Json(nullptr), Json::array({"c13", "c7", "c2", "c3"}), Json::array(),
                                     Json::array({"c12", "unknown"})};
  for (const bool split : {false, true}) {
    if (split) split_the_store();
    for (const Json& ids : selections) {
      SCOPED_TRACE(std::string(split ? "split store, " : "single file, ") + "chapterIds " + ids.dump());
      Json from_page = base;
      from_page["studioChapters"] = page_chapters();
      Json from_store = base;
      if (!ids.is_null()) {
        from_page["chapterIds"] = ids;
        from_store["chapterIds"] = ids;
      }
      const auto sent = publication::build_publication_package(from_page);
      const auto read = publication::build_publication_package(from_store);
      ASSERT_TRUE(sent.has_value()) << sent.error();
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(read->dump(), sent->dump());
      // A preview is that package without the chapters' texts.
      Json preview_request = from_store;
      preview_request["withChapterTexts"] = false;
      const auto preview = publication::build_publication_package(preview_request);
      ASSERT_TRUE(preview.has_value()) << preview.error();
      Json expected = *read;
      for (Json& chapter : expected["package"]["chapters"]) chapter.erase("translatedText");
      EXPECT_EQ(preview->dump(), expected.dump());
    }
  }
  // The texts really come from the store: a translation changed on disk is what the package carries.
  write_file(project_ / "chapters/content/c2/translated.md", "Changed on disk.");
  const Json only = {{"projectPath", path_}, {"chapterIds", {"c2"}}};
  const auto read = publication::build_publication_package(only);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ((*read)["package"]["chapters"][0]["translatedText"], "Changed on disk.");
  EXPECT_EQ((*read)["package"]["chapters"][0]["wordCount"], 3);
  EXPECT_EQ((*read)["meta"]["totalChapterCount"], 13);
}

}  // namespace package_test
}  // namespace talmosk::testing
