// The design anchor commands through the command surface: their own texts for
// missing arguments (checked before the store, the id before the status), the
// trimmed filters, the kept link and the store's texts passed through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_surface_fixture.hpp"

namespace talmosk::design_sessions {
namespace anchor_commands_test {

using core::Json;

class AnchorCommands : public talmosk::testing::CommandSurfaceTest {
 protected:
  // Each anchor covers three characters from start in paragraph 0, so different starts give
  // separate anchors in one chapter.
  Json anchor(const std::string& chapter, int start = 0) const {
    return Json{{"projectId", "p1"},         {"chapterId", chapter},   {"paragraphIndex", 0},
                {"startInParagraph", start}, {"endInParagraph", start + 3}, {"excerpt", "abc"},
                {"intent", "tone_anchor"},   {"instruction", "Keep it."}};
  }
  // Returns the stored anchor's id from the command's reply.
  std::string upsert(const Json& value) { return ok("upsert_design_anchor_command", {{"anchor", value}})["result"]["anchor"]["id"]; }
  // Collects the listed ids in the order the reply gives them.
  std::vector<std::string> listed(Json payload) {
    std::vector<std::string> ids;
    const Json answer = ok("list_design_anchors_command", std::move(payload));
    for (const Json& found : answer["result"]["anchors"]) {
      ids.push_back(found["id"]);
    }
    return ids;
  }
};

TEST_F(AnchorCommands, OwnTextsComeFirstAndTheStoresPassThrough) {
  struct Case {
    const char* command;
    Json payload;
    std::string error;
  };
  // The command's own checks run first: a blank projectId, a status outside the allowed set
  // (case-sensitive, so "OPEN" fails), and the id before the status when both are blank. The
  // not-found text and the non-object anchor's text come from the store unchanged.
  const std::vector<Case> cases{
      {"list_design_anchors_command", {{"projectId", " "}}, "projectId is required."},
      {"list_design_anchors_command", {{"projectId", "p1"}, {"status", "OPEN"}}, "Invalid design anchor status: OPEN"},
      {"update_design_anchor_status_command", {{"id", " "}, {"status", " "}}, "id is required."},
      {"update_design_anchor_status_command", {{"id", "a1"}, {"status", "\t"}}, "status is required."},
      {"update_design_anchor_status_command", {{"id", "nobody"}, {"status", "open"}}, "Design anchor not found: nobody"},
      {"delete_design_anchor_command", {{"id", "  "}}, "id is required."},
      {"upsert_design_anchor_command", {{"anchor", "not an object"}}, "design anchor projectId is required"},
  };
  for (const Case& c : cases) EXPECT_EQ(refused(c.command, c.payload), c.error) << c.command << " " << c.payload.dump();

  // Five open anchors at starts 0, 4, 8, 12 and 16 fill chapter ch1, so a sixth is refused.
  for (int i = 0; i < 5; ++i) upsert(anchor("ch1", i * 4));
  EXPECT_EQ(refused("upsert_design_anchor_command", {{"anchor", anchor("ch1", 40)}}),
            "Cannot have more than 5 open design anchors per chapter");
  // Deleting an unknown id still succeeds, reports deleted false and echoes the trimmed id.
  EXPECT_EQ(ok("delete_design_anchor_command", {{"id", " unknown "}}),
            (Json{{"success", true}, {"result", {{"deleted", false}, {"id", "unknown"}}}}));
}

TEST_F(AnchorCommands, FiltersAreTrimmedAndBlankOnesFilterNothing) {
  EXPECT_TRUE(listed({{"projectId", "p1"}}).empty());
  const std::string first = upsert(anchor("ch1"));
  // The clock steps keep the two anchors' times apart.
  clock_.advance(std::chrono::milliseconds(5));
  const std::string second = upsert(anchor("ch2"));
  clock_.advance(std::chrono::milliseconds(5));
  // Both the id and the status are trimmed before use.
  ok("update_design_anchor_status_command", {{"id", " " + first + " "}, {"status", " dismissed "}});

  EXPECT_EQ(listed({{"projectId", " p1 "}}), (std::vector<std::string>{first, second}));
  // A null or blank chapter or status filter is ignored.
  for (const Json& blank : {Json(nullptr), Json(" ")}) {
    EXPECT_EQ(listed({{"projectId", "p1"}, {"chapterId", blank}, {"status", blank}}).size(), 2u);
  }
  EXPECT_EQ(listed({{"projectId", "p1"}, {"chapterId", " ch2 "}}), (std::vector<std::string>{second}));
  EXPECT_EQ(listed({{"projectId", "p1"}, {"status", " dismissed "}}), (std::vector<std::string>{first}));

  // A blank link keeps the stored one.
  ok("update_design_anchor_status_command", {{"id", second}, {"status", "proposed"}, {"linkedProposalId", "prop-1"}});
  // The earlier update set "prop-1"; a blank link here leaves it in place while the status still
  // changes to open.
  const Json kept = ok("update_design_anchor_status_command",
                       {{"id", second}, {"status", "open"}, {"linkedProposalId", "   "}});
  EXPECT_EQ(kept["result"]["anchor"]["linkedProposalId"], "prop-1");
  EXPECT_EQ(kept["result"]["anchor"]["status"], "open");
  // deleted is true here because the id exists, unlike the unknown id above.
  EXPECT_EQ(ok("delete_design_anchor_command", {{"id", second}})["result"]["deleted"], true);
}

}  // namespace anchor_commands_test
}  // namespace talmosk::design_sessions
