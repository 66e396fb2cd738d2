// The operational context a chat turn sees: the project's open review issues
// (blocked first), its recent runs, pending extractions and queue jobs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/turn_context.hpp"
#include "db/review_issues.hpp"
#include "support/command_surface_fixture.hpp"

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

}  // namespace turn_context_test
}  // namespace talmosk::testing
