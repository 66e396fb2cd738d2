// The guided project snapshot through the command surface.
#include <gtest/gtest.h>

#include "db/pending_proposals.hpp"
#include "db/review_issues.hpp"
#include "support/command_surface_fixture.hpp"

namespace talmosk::supervisor {
namespace effortless_test {

using core::Json;

// Each test gets a fresh project directory in project_. The helpers write project files into it,
// seed pending proposals in the fixture's database, and build review-issue records for project
// "p".
class EffortlessSnapshot : public testing::CommandSurfaceTest {
 protected:
  void put(const std::string& name, const std::string& text) { testing::write_file(project_ / name, text); }
  // Both arguments are padded with spaces, so every snapshot call also checks that the command
  // trims them before use. Only the "snapshot" member of the successful answer is returned.
  Json snapshot(const std::string& id = "p") {
    return ok("get_effortless_project_snapshot_command",
              Json{{"projectId", " " + id + " "}, {"projectPath", " " + project_.path().string() + " "}})
        .at("snapshot");
  }
  // Stores a tier-1 proposal for project "p". harnessBlocked is written into the payload only when
  // blocked is not null, so passing Json() leaves the flag absent rather than null. A failed
  // upsert stops the test and shows the stored error.
  void proposal(const std::string& id, const std::string& kind, const Json& blocked) {
    Json record{{"id", id},          {"projectId", "p"},       {"kind", kind},   {"tier", 1},
                {"createdAt", "100"}, {"updatedAt", "100"},    {"summary", "s"},
                {"payload", {{"suggestedText", "t"}}}};
    if (!blocked.is_null()) record["payload"]["harnessBlocked"] = blocked;
    auto saved = db::upsert_pending_proposal(**db_, record);
    ASSERT_TRUE(saved) << saved.error();
  }
  // Every issue belongs to chapter c1 of project "p". Only severity and lifecycle vary, since
  // those two fields decide the review counts.
  static Json issue(const std::string& id, const std::string& severity, const std::string& lifecycle) {
    return Json{{"id", id},           {"projectId", "p"},         {"chapterId", "c1"}, {"code", "H_X"},
                {"severity", severity}, {"lifecycle", lifecycle}, {"message", "m"},    {"createdAt", "1"},
                {"updatedAt", "2"}};
  }

  testing::TempDir project_;
};

// A project.json holding only {} is enough for the path to count as a project. With no
// settings.json or chapters.json present, every workflow, locale and progress value below is a
// default.
TEST_F(EffortlessSnapshot, DefaultsOfABareProject) {
  put("project.json", "{}");
  const Json shot = snapshot();
  EXPECT_EQ(shot.at("projectId"), "p");
  EXPECT_EQ(shot.at("projectPath"), project_.path().string());
  // computedAt comes from the fixture's pinned clock, so the value is exact rather than
  // approximate.
  EXPECT_EQ(shot.at("computedAt"), testing::kPinnedTime);
  EXPECT_EQ(shot.at("workflow"), Json::parse(R"({"batchStopOnBlock":true,"captureSummaryBeforeTranslate":true,
      "extractBeforeTranslate":false,"proposalStaleReminderDays":null})"));
  EXPECT_EQ(shot.at("localePairId"), "en-mm-literary");
  EXPECT_EQ(shot.at("localePairTier"), "supported");
  EXPECT_EQ(shot.at("experimentalWarn"), Json());
  EXPECT_EQ(shot.at("chapters"), Json::array());
  EXPECT_EQ(shot.at("progress"), Json::parse(R"({"acceptedCount":0,"totalCount":0})"));
  EXPECT_EQ(shot.at("readiness").at("hasChapters"), false);
  EXPECT_EQ(shot.at("readiness").at("canTranslate"), false);
  EXPECT_EQ(shot.at("review"), Json::parse(R"({"open":0,"blockedOpen":0})"));
}

TEST_F(EffortlessSnapshot, ChaptersProposalsIssuesLocaleAndWorkflow) {
  // The id inside project.json does not replace the requested "p". The language names are matched
  // regardless of case and surrounding spaces: "thai" and "  English " give the Thai → English
  // pair.
  put("project.json", R"({"id":"other","language_from":"thai","language_to":"  English "})");
  // batchStopOnBlock false is taken as given. extractBeforeTranslate "yes" is not a boolean and
  // falls back to false. A negative reminder day count of -5 is kept unchanged.
  put("settings.json", R"({"batchStopOnBlock":false,"extractBeforeTranslate":"yes","proposalStaleReminderDays":-5})");
  // The entry with the numeric id 7 is dropped, leaving three chapters. In c2, the missing title
  // and original become "" and the non-boolean hasSource "maybe" passes through unchanged.
  put("chapters.json", R"([{"id":"c1","title":"One","original":"o","translated":"t","hasTranslated":false},
      {"id":7,"title":"numeric"},{"id":"c2","translated":"   ","hasSource":"maybe"},
      {"id":"c3","hasTranslated":true}])");
  // Only the boolean true counts as blocked: pc1 is blocked, while pc2's string "true" puts it
  // among the warnings. The style proposal ps1 is left out of both the chapter list and the
  // harness counts.
  proposal("pc1", "chapter", Json(true));
  proposal("pc2", "chapter", Json("true"));
  proposal("ps1", "style", Json(true));
  // Only lifecycle exactly "open" counts: i3 ("accepted") and i4 ("Open") are skipped. That leaves
  // two open issues, i1 and i2, of which only i1 is blocked.
  ASSERT_TRUE(db::upsert_review_issues(**db_, {issue("i1", "blocked", "open"), issue("i2", "warning", "open"),
                                             issue("i3", "blocked", "accepted"), issue("i4", "blocked", "Open")}));
  const Json shot = snapshot();
  EXPECT_EQ(shot.at("localePairTier"), "experimental");
  EXPECT_EQ(shot.at("experimentalWarn"),
            "Thai → English (literary fiction) is an experimental locale pair — quality may vary until the pair is "
            "fully supported.");
  EXPECT_EQ(shot.at("workflow"), Json::parse(R"({"batchStopOnBlock":false,"captureSummaryBeforeTranslate":true,
      "extractBeforeTranslate":false,"proposalStaleReminderDays":-5})"));
  ASSERT_EQ(shot.at("chapters").size(), 3u);
  EXPECT_EQ(shot.at("chapters")[1], Json::parse(R"({"id":"c2","title":"","original":"","translated":"   ",
      "hasSource":"maybe","hasTranslated":false})"));
  // Two of the three kept chapters count as accepted. c2, whose translation is only blanks, does
  // not.
  EXPECT_EQ(shot.at("progress"), Json::parse(R"({"acceptedCount":2,"totalCount":3})"));
  EXPECT_EQ(shot.at("pendingChapterProposals").size(), 2u);
  EXPECT_EQ(shot.at("harnessCounts"), Json::parse(R"({"pendingProposals":2,"blockedProposals":1,"warnProposals":1})"));
  EXPECT_EQ(shot.at("review"), Json::parse(R"({"open":2,"blockedOpen":1})"));
  ASSERT_EQ(shot.at("openReviewIssues").size(), 2u);
  EXPECT_EQ(shot.at("openReviewIssues")[0].at("id"), "i1");

  // Files are rewritten between calls, so each snapshot rereads the disk. An unlisted pair gets
  // the generic id and the "unknown" tier, and 7.0 is not taken as a day count.
  put("project.json", R"({"language_from":"French","language_to":"Burmese"})");
  put("settings.json", R"({"proposalStaleReminderDays":7.0})");
  const Json generic = snapshot();
  EXPECT_EQ(generic.at("localePairId"), "generic-literary");
  EXPECT_EQ(generic.at("localePairTier"), "unknown");
  EXPECT_EQ(generic.at("workflow").at("proposalStaleReminderDays"), Json());
}

// Arguments are checked in a fixed order: projectId is reported first even though projectPath is
// blank too, then the path. A directory named project.json does not make the path a project.
TEST_F(EffortlessSnapshot, ArgumentsAreCheckedInOrder) {
  EXPECT_EQ(refused("get_effortless_project_snapshot_command", Json{{"projectId", " "}, {"projectPath", ""}}),
            "projectId is required.");
  EXPECT_EQ(refused("get_effortless_project_snapshot_command", Json{{"projectId", "p"}, {"projectPath", "  "}}),
            "projectPath is required.");
  std::filesystem::create_directories(project_ / "project.json");
  EXPECT_EQ(refused("get_effortless_project_snapshot_command",
                    Json{{"projectId", "p"}, {"projectPath", project_.path().string()}}),
            "projectPath is not a Tal Mosk Studio project.");
}

}  // namespace effortless_test
}  // namespace talmosk::supervisor
