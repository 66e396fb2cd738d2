// A chapter's harness review through the command surface, on a project folder
// and seeded issues: which findings it stores, which earlier issues turn
// stale, and what a failed store or a bad argument leaves behind.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/pending_proposals.hpp"
#include "db/review_issues.hpp"
#include "support/command_surface_fixture.hpp"

namespace talmosk::review_issues {
namespace chapter_harness_review_test {

using core::Json;

// Works on one project folder whose project.json has id "p". Issues and pending proposals are
// seeded through the db helpers, and both review commands run through the command surface.
class ChapterHarnessReview : public testing::CommandSurfaceTest {
 protected:
  void SetUp() override {
    testing::write_file(project_ / "project.json",
                        R"({"id":"p","name":"Fixture","languageFrom":"English","languageTo":"Burmese"})");
  }
  // Builds the payload both review commands take. The source text is fixed, and the default
  // project "p" and chapter "ch" match the seeded rows.
  Json request(const std::string& draft, const std::string& project = "p", const std::string& chapter = "ch") {
    return Json{{"projectPath", project_.path().string()},
                {"projectId", project},
                {"chapterId", chapter},
                {"sourceText", "The river ran past the old mill."},
                {"draftText", draft}};
  }
  void seed(const std::vector<Json>& issues) {
    auto written = db::upsert_review_issues(**db_, issues);
    ASSERT_TRUE(written) << written.error();
  }
  // Builds a warning issue with createdAt and updatedAt "1". Code and lifecycle vary so that tests
  // can tell the harness families and states apart.
  static Json issue(const std::string& id, const std::string& code, const std::string& lifecycle,
                    const std::string& chapter = "ch", const std::string& project = "p") {
    return Json{{"id", id},           {"projectId", project}, {"chapterId", chapter}, {"code", code},
                {"severity", "warning"}, {"lifecycle", lifecycle}, {"message", "m " + id}, {"createdAt", "1"},
                {"updatedAt", "1"}};
  }
  // Upserts a tier-2 chapter proposal for p/ch with harness_debug under payload.harnessDebug.
  // updated_at ranks proposals, so "2" is newer than "1". Saving the same id again overwrites the
  // row, which is how "merged" changes status later.
  void save_proposal(const std::string& id, const Json& harness_debug, const std::string& updated_at,
                     const std::string& status = "pending_human_promote") {
    auto saved = db::upsert_pending_proposal(**db_, {{"id", id},
                                                      {"projectId", "p"},
                                                      {"kind", "chapter"},
                                                      {"tier", 2},
                                                      {"status", status},
                                                      {"chapterId", "ch"},
                                                      {"summary", "s"},
                                                      {"payload", {{"suggestedText", "t"}, {"harnessDebug", harness_debug}}},
                                                      {"createdAt", updated_at},
                                                      {"updatedAt", updated_at}});
    ASSERT_TRUE(saved) << saved.error();
  }
  void sql(const std::string& text) {
    auto done = (*db_)->with_connection([&](db::Connection& connection) { return connection.execute_batch(text); });
    ASSERT_TRUE(done) << done.error();
  }
  // Every stored issue, by id: its lifecycle and project/chapter.
  std::map<std::string, std::string> lifecycles() {
    // Reads every row of review_issues across all projects, keyed by id, with its lifecycle as the
    // value.
    std::map<std::string, std::string> found;
    auto read = (*db_)->with_connection([&](db::Connection& connection) -> core::Result<void> {
      auto statement = connection.prepare("SELECT " + db::review_issue_columns() + " FROM review_issues");
      if (!statement) return core::fail(statement.error());
      // step().value_or(false) ends the loop on a step error as well as after the last row. A row
      // that fails to decode is left out of the map.
      while (statement->step().value_or(false)) {
        auto row = db::read_review_issue_row(*statement);
        if (row) found[row->at("id").get<std::string>()] = row->at("lifecycle").get<std::string>();
      }
      return {};
    });
    // EXPECT rather than ASSERT, so a read error marks the test failed but still returns whatever
    // was gathered.
    EXPECT_TRUE(read);
    return found;
  }

  testing::TempDir project_;
};

// A usable record. Its one issue comes back as blocked H_OUT_STORED, and its one warning comes
// back as an issue with code harness.output.
const Json kStoredRecord = {
    {"outputHarness",
     {{"issues", Json::array({{{"code", "H_OUT_STORED"}, {"message", "Stored blocking finding."}}})},
      {"warnings", Json::array({"A stored warning."})}}}};

TEST_F(ChapterHarnessReview, TheNewestUsableStoredRecordIsReusedElseTheDraftIsCheckedNow) {
  // No proposal: the empty draft is checked now under a fresh run id.
  const Json fresh = ok("sync_harness_review_for_chapter", request(""));
  EXPECT_EQ(fresh.at("success"), true);
  EXPECT_EQ(fresh.at("syncMode"), "re-validate");
  ASSERT_FALSE(fresh.at("issues").empty());
  EXPECT_EQ(fresh.at("issues")[0].at("code"), "H_OUT_EMPTY");
  EXPECT_EQ(fresh.at("issues")[0].at("severity"), "blocked");
  // With no proposal the run id is a freshly made identifier 36 characters long, not a proposal
  // id.
  EXPECT_EQ(fresh.at("issues")[0].at("runId").get<std::string>().size(), 36u);

  // A usable record of the newest pending chapter proposal: its findings,
  // whatever the draft, under the proposal's id.
  save_proposal("older", kStoredRecord, "1");
  // "newest" has updatedAt "2", which beats "older" at "1". Only "newest" is read.
  save_proposal("newest", kStoredRecord, "2");
  // An empty draft would give H_OUT_EMPTY if it were checked. Both drafts answer "stored-debug",
  // so the draft is not examined at all.
  for (const std::string draft : {"", "Any draft at all."}) {
    const Json stored = ok("sync_harness_review_for_chapter", request(draft));
    EXPECT_EQ(stored.at("syncMode"), "stored-debug") << draft;
    ASSERT_EQ(stored.at("issues").size(), 2u) << draft;
    EXPECT_EQ(stored.at("issues")[0].at("code"), "H_OUT_STORED");
    EXPECT_EQ(stored.at("issues")[0].at("severity"), "blocked");
    EXPECT_EQ(stored.at("issues")[1].at("code"), "harness.output");
    EXPECT_EQ(stored.at("issues")[1].at("message"), "A stored warning.");
    for (const Json& found : stored.at("issues")) EXPECT_EQ(found.at("runId"), "newest");
  }

  // The newest record unusable: an older usable one is not consulted; a
  // promoted proposal is never used.
  save_proposal("merged", {{"outputHarness", Json::object()}, {"segmentMerge", true}}, "3");
  // segmentMerge true makes the newest record unusable. The review re-validates the draft instead
  // of falling back to "newest".
  EXPECT_EQ(ok("sync_harness_review_for_chapter", request("")).at("syncMode"), "re-validate");
  // Re-saving "merged" as promoted takes it out of the pending candidates, so "newest" at "2" is
  // the newest usable record again.
  save_proposal("merged", kStoredRecord, "3", "promoted");
  EXPECT_EQ(ok("sync_harness_review_for_chapter", request("")).at("issues")[0].at("runId"), "newest");
}

TEST_F(ChapterHarnessReview, OnlyTheChaptersOpenHarnessIssuesTurnStaleAndTheNewOnesAreListedOpen) {
  // The six issues differ in one way each from "h-open": code family, lifecycle, chapter or
  // project.
  seed({issue("h-open", "H_OUT_OLD", "open"), issue("harness-open", "harness.output", "open"),
        issue("glossary-open", "glossary.miss", "open"), issue("h-accepted", "H_OUT_OLD", "accepted"),
        issue("other-chapter", "H_OUT_OLD", "open", "ch2"), issue("other-project", "H_OUT_OLD", "open", "ch", "q")});
  save_proposal("newest", kStoredRecord, "2");

  // Only open issues of p/ch whose code is in the harness family (H_… or harness.…) turn stale.
  // glossary.miss, the accepted issue, and other chapters or projects are left alone.
  const Json answer = ok("rerun_review_for_chapter", request("draft"));
  const auto after = lifecycles();
  const std::map<std::string, std::string> expected_old = {
      {"h-open", "stale"},        {"harness-open", "stale"},        {"glossary-open", "open"},
      {"h-accepted", "accepted"}, {"other-chapter", "open"},        {"other-project", "open"}};
  for (const auto& [id, lifecycle] : expected_old) EXPECT_EQ(after.at(id), lifecycle) << id;

  // Each finding stored by the rerun is open and shows up in the project's listing.
  const Json listed = ok("list_review_issues", {{"projectId", "p"}}).at("issues");
  for (const Json& stored : answer.at("issues")) {
    EXPECT_EQ(after.at(stored.at("id").get<std::string>()), "open");
    bool found = false;
    for (const Json& row : listed) found = found || row.at("id") == stored.at("id");
    EXPECT_TRUE(found) << stored.at("id");
  }

  // A check that finds nothing still retires the open harness findings.
  save_proposal("clean", {{"outputHarness", {{"issues", Json::array()}}}}, "4");
  // "clean" (updatedAt 4) is now the newest proposal. Its record has an empty issue list and no
  // warnings, so the answer holds no issues yet still stales the earlier findings.
  const Json clean = ok("sync_harness_review_for_chapter", request("draft"));
  EXPECT_EQ(clean.at("issues"), Json::array());
  EXPECT_EQ(clean.at("syncMode"), "stored-debug");
  for (const Json& stored : answer.at("issues")) EXPECT_EQ(lifecycles().at(stored.at("id").get<std::string>()), "stale");
  EXPECT_EQ(lifecycles().at("glossary-open"), "open");
}

TEST_F(ChapterHarnessReview, TheTwoNamesAndAbsentOrNullOptionalsAnswerAlike) {
  save_proposal("newest", kStoredRecord, "2");
  // Null optionals must be read as if they were absent.
  Json with_nulls = request("draft");
  with_nulls["productionTask"] = nullptr;
  with_nulls["compareDraft"] = nullptr;
  with_nulls["chapterNumber"] = nullptr;
  // Both command names, each with the optionals absent or null, must give the same stored answer.
  for (const auto& [command, payload] : std::vector<std::pair<std::string, Json>>{
           {"sync_harness_review_for_chapter", request("draft")},
           {"rerun_review_for_chapter", request("draft")},
           {"sync_harness_review_for_chapter", with_nulls},
           {"rerun_review_for_chapter", with_nulls}}) {
    const Json answer = ok(command, payload);
    EXPECT_EQ(answer.at("syncMode"), "stored-debug") << command;
    ASSERT_EQ(answer.at("issues").size(), 2u) << command;
    EXPECT_EQ(answer.at("issues")[0].at("message"), "Stored blocking finding.") << command;
  }
  Json wrong = request("draft");
  // The string "3" is not a number, so the reader refuses it and names the key.
  wrong["chapterNumber"] = "3";
  EXPECT_NE(refused("rerun_review_for_chapter", wrong).find("chapterNumber"), std::string::npos);
}

// Neither a refused argument nor a failed insert may change any stored lifecycle.
TEST_F(ChapterHarnessReview, RefusalsAndAFailedStoreLeaveEveryIssueAsItWas) {
  seed({issue("h-open", "H_OUT_OLD", "open"), issue("glossary-open", "glossary.miss", "open")});
  const auto before = lifecycles();

  Json blank_path = request("");
  blank_path["projectPath"] = "  ";
  // A projectPath that is only whitespace is refused. So is a blank project id, with the lower
  // layer's message.
  EXPECT_EQ(refused("sync_harness_review_for_chapter", blank_path), "projectPath is required.");
  EXPECT_EQ(refused("sync_harness_review_for_chapter", request("", " ")), "project_id is required");
  EXPECT_EQ(lifecycles(), before);

  // The store refuses the new findings: the old ones stay open.
  sql("CREATE TRIGGER refuse_findings BEFORE INSERT ON review_issues WHEN NEW.code = 'H_OUT_EMPTY' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  // With no proposal, the empty draft is checked now and yields H_OUT_EMPTY. The trigger aborts
  // that insert, the error reaches the caller, and h-open stays open: staling is not kept when
  // storing the new findings fails.
  EXPECT_NE(refused("sync_harness_review_for_chapter", request("")).find("refused by test"), std::string::npos);
  EXPECT_EQ(lifecycles(), before);
}

}  // namespace chapter_harness_review_test
}  // namespace talmosk::review_issues
