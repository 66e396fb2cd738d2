// The operational context a chat turn sees: the project's open review issues
// (blocked first), its recent runs, pending extractions and queue jobs; and
// the project file index, with and without the split store's id list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/turn_context.hpp"
#include "db/review_issues.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "support/command_surface_fixture.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::testing {
namespace turn_context_test {

using core::Json;

class ChatOperationalContextTest : public CommandSurfaceTest {};

TEST_F(ChatOperationalContextTest, OpenReviewIssuesComeFromTheStoreBlockedFirst) {
  const auto issue = [](const char* id, const char* project, const char* severity, const char* lifecycle) {
    return Json{{"id", id}, {"projectId", project}, {"severity", severity}, {"lifecycle", lifecycle},
                {"code", "H_X"}, {"updatedAt", "1"}};
  };
  ASSERT_TRUE(db::upsert_review_issues(**db_, {issue("w1", "p1", "warning", "open"),
                                               issue("b1", "p1", "blocked", "open"),
                                               issue("f1", "p1", "blocked", "fixed"),
                                               issue("o1", "p2", "blocked", "open")}));
  const Json context = chat::collect_chat_operational_context(**db_, "p1");
  std::vector<std::string> ids;
  for (const Json& row : context.at("reviewIssues")) ids.push_back(row.value("id", ""));
  EXPECT_EQ(ids, (std::vector<std::string>{"b1", "w1"}));
  EXPECT_EQ(chat::collect_chat_operational_context(**db_, "p3").at("reviewIssues"), Json::array());
}

// The file catalogue lists every id of the index; a turn carries only the
// number of chapters the store serves, so its state does not grow with the book.
TEST(ChatProjectFiles, TheTurnsIndexCountsChaptersWithoutListingThem) {
  TempDir project;
  write_file(project / "chapters/index.json", R"([{"id": "a", "title": "A"}, {"id": "b", "title": "B"}, 7])");
  write_file(project / "chapters/content/a/source.md", "Src a");
  write_file(project / "project.json", "{}");
  const std::string path = project.path().string();
  project_host::invalidate_project_read_cache(path);
  const Json listed = chat::read_chat_project_files(path);
  EXPECT_EQ(listed.at("fileIndex").at("chapters"),
            (Json{{"format", "v2"}, {"count", 2}, {"chapterIds", {"a", "b"}}}));
  const Json turn = chat::read_chat_turn_files(path);
  EXPECT_EQ(turn.at("fileIndex").at("chapters"), (Json{{"format", "v2"}, {"count", 2}}));
  EXPECT_EQ(turn.at("fileIndex").at("entries"), listed.at("fileIndex").at("entries"));
  EXPECT_EQ(turn.at("projectPath"), path);

  TempDir single;
  write_file(single / "chapters.json", "[]");
  EXPECT_EQ(chat::read_chat_turn_files(single.path().string()), chat::read_chat_project_files(single.path().string()));
}

}  // namespace turn_context_test
}  // namespace talmosk::testing
