// The review issue commands through the command surface, over seeded rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "db/review_issues.hpp"
#include "support/command_surface_fixture.hpp"

namespace talmosk::review_issues {
namespace review_issue_commands_test {

using core::Json;
using testing::kPinnedTime;

// The reason given for each blocked issue that a bulk accept skips.
constexpr const char* kSkipReason = "Blocking issues require an override note before accept.";

// Every issue belongs to chapter "ch" and starts with override note "earlier" and evidence ["e"].
// Five are in project "p". "other" is in "q" with the same code as blocked-open.
class ReviewIssueCommands : public testing::CommandSurfaceTest {
 protected:
  // The codes differ so that the prefix cases can match by wildcard and by ASCII case: H_ONE, HX,
  // harness.a, HZ% and glossary.
  void SetUp() override {
    seed({issue("blocked-open", "blocked", "open", "H_ONE"), issue("warning-open", "warning", "open", "HX"),
          issue("blocked-stale", "blocked", "stale", "harness.a"), issue("info-open", "info", "open", "HZ%"),
          issue("warning-fixed", "warning", "fixed", "glossary"), issue("other", "blocked", "open", "H_ONE", "q")});
  }
  void seed(const std::vector<Json>& issues) {
    auto written = db::upsert_review_issues(**db_, issues);
    ASSERT_TRUE(written) << written.error();
  }
  static Json issue(const std::string& id, const std::string& severity, const std::string& lifecycle,
                    const std::string& code, const std::string& project = "p") {
    return Json{{"id", id},         {"projectId", project},   {"chapterId", "ch"},        {"code", code},
                {"severity", severity}, {"lifecycle", lifecycle}, {"message", "m " + id}, {"overrideNote", "earlier"},
                {"evidence", {"e"}}, {"createdAt", "1"},        {"updatedAt", "1"}};
  }
  void sql(const std::string& text) {
    auto done = (*db_)->with_connection([&](db::Connection& connection) { return connection.execute_batch(text); });
    ASSERT_TRUE(done) << done.error();
  }
  // Every issue of project "p" (fixed ones too), by id.
  std::map<std::string, Json> rows() {
    std::map<std::string, Json> found;
    auto read = (*db_)->with_connection([&](db::Connection& connection) -> core::Result<void> {
      // Limited to project p, so "other" never shows. Fixed rows are included.
      auto statement =
          connection.prepare("SELECT " + db::review_issue_columns() + " FROM review_issues WHERE project_id = 'p'");
      if (!statement) return core::fail(statement.error());
      while (statement->step().value_or(false)) {
        auto row = db::read_review_issue_row(*statement);
        if (row) found[row->at("id").get<std::string>()] = *row;
      }
      return {};
    });
    EXPECT_TRUE(read);
    return found;
  }
  // Every bulk call from this helper targets project "p" and returns only the "result" member.
  Json bulk(Json payload) {
    payload["projectId"] = "p";
    return ok("bulk_transition_review_issues", std::move(payload)).at("result");
  }
  // Sorted, so comparisons ignore the order of the answer.
  static std::vector<std::string> ids_of(const Json& list) {
    std::vector<std::string> ids;
    for (const Json& item : list) ids.push_back(item.at("id").get<std::string>());
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

// The listing has four rows: the issues of p that are not fixed, with the stale one included. The
// blocked issue comes first and the info issue last.
TEST_F(ReviewIssueCommands, ListingAnswersTheStoresOpenIssuesInReviewOrder) {
  const Json answer = ok("list_review_issues", {{"projectId", "p"}});
  EXPECT_EQ(answer.at("success"), true);
  EXPECT_EQ(answer.at("issues").size(), 4u);
  EXPECT_EQ(answer.at("issues")[0].at("id"), "blocked-open");
  EXPECT_EQ(answer.at("issues")[3].at("id"), "info-open");
  EXPECT_EQ(answer.at("issues")[0].at("evidence"), Json::array({"e"}));
  EXPECT_EQ(ok("list_review_issues", {{"projectId", "nobody"}}).at("issues"), Json::array());
}

TEST_F(ReviewIssueCommands, ASingleTransitionStoresAnyTextAndKeepsOrReplacesTheNote) {
  // A fixed issue may go back to open. An absent note keeps "earlier", and updatedAt takes the
  // pinned clock. Evidence moves under "metadata" in this answer.
  const Json fixed = ok("transition_review_issue", {{"issueId", "warning-fixed"}, {"lifecycle", "open"}});
  EXPECT_EQ(fixed.at("issue").at("lifecycle"), "open");
  EXPECT_EQ(fixed.at("issue").at("overrideNote"), "earlier");
  EXPECT_EQ(fixed.at("issue").at("updatedAt"), kPinnedTime);
  EXPECT_FALSE(fixed.at("issue").contains("evidence"));
  EXPECT_EQ(fixed.at("issue").at("metadata"), (Json{{"evidence", {"e"}}}));

  // The note rule of blocked issues belongs to the bulk path.
  const Json accepted = ok("transition_review_issue",
                           {{"issueId", "blocked-open"}, {"lifecycle", "accepted"}, {"overrideNote", nullptr}});
  // A null note keeps the stored one, and accepting a blocked issue here needs no note.
  EXPECT_EQ(accepted.at("issue").at("overrideNote"), "earlier");
  // Any lifecycle text is stored, even "whatever", and an empty string replaces the note.
  const Json emptied =
      ok("transition_review_issue", {{"issueId", "blocked-open"}, {"lifecycle", "whatever"}, {"overrideNote", ""}});
  EXPECT_EQ(emptied.at("issue").at("lifecycle"), "whatever");
  EXPECT_EQ(emptied.at("issue").at("overrideNote"), "");

  // An unknown id fails with the database's no-row message.
  EXPECT_EQ(refused("transition_review_issue", {{"issueId", "unknown"}, {"lifecycle", "fixed"}}),
            "Query returned no rows");
}

TEST_F(ReviewIssueCommands, BulkTargetsOutsideTheFourAreRefusedBeforeAnyChange) {
  const auto before = rows();
  // Targets are neither trimmed nor case-folded, and "open" is not one of the four, so each is
  // refused. The rows stay unchanged.
  for (const char* target : {"open", "Fixed", "", "stale "}) {
    EXPECT_EQ(refused("bulk_transition_review_issues", {{"projectId", "p"}, {"lifecycle", target}}),
              std::string("Unsupported bulk lifecycle transition: ") + target +
                  ". Use fixed, accepted, ignored, or stale.");
  }
  EXPECT_EQ(rows(), before);
}

TEST_F(ReviewIssueCommands, BulkAcceptSkipsBlockedIssuesWithoutAUsableNote) {
  struct Case {
    const char* name;
    Json note;  // absent when null
    std::vector<std::string> updated;
    std::vector<std::string> skipped;
    std::string stored_note;  // on the accepted warning
  };
  // Without a note, or with one that is only whitespace, the blocked issue is skipped and the
  // warning is still accepted. A blank note is stored on the warning exactly as given. A non-blank
  // note accepts both and is stored untrimmed.
  const std::vector<Case> cases = {
      {"no note", nullptr, {"warning-open"}, {"blocked-open"}, "earlier"},
      {"blank note", " \t ", {"warning-open"}, {"blocked-open"}, " \t "},
      {"a note", " reviewed ", {"blocked-open", "warning-open"}, {}, " reviewed "},
  };
  for (const Case& test : cases) {
    // Reseeding puts both issues back to open before each case.
    seed({issue("blocked-open", "blocked", "open", "H_ONE"), issue("warning-open", "warning", "open", "HX")});
    Json payload = {{"lifecycle", "accepted"}, {"issueIds", {"blocked-open", "warning-open"}}};
    if (!test.note.is_null()) payload["overrideNote"] = test.note;
    const Json result = bulk(payload);
    EXPECT_EQ(ids_of(result.at("updated")), test.updated) << test.name;
    EXPECT_EQ(ids_of(result.at("skipped")), test.skipped) << test.name;
    EXPECT_EQ(result.at("updatedCount"), test.updated.size()) << test.name;
    EXPECT_EQ(result.at("skippedCount"), test.skipped.size()) << test.name;
    for (const Json& skipped : result.at("skipped")) EXPECT_EQ(skipped.at("reason"), kSkipReason);
    const auto stored = rows();
    EXPECT_EQ(stored.at("warning-open").at("lifecycle"), "accepted") << test.name;
    EXPECT_EQ(stored.at("warning-open").at("overrideNote"), test.stored_note) << test.name;
    EXPECT_EQ(stored.at("warning-open").at("updatedAt"), kPinnedTime) << test.name;
    EXPECT_EQ(stored.at("blocked-open").at("lifecycle"), test.skipped.empty() ? "accepted" : "open") << test.name;
    // Bulk answers carry evidence as a top-level array, unlike the single transition's "metadata".
    for (const Json& updated : result.at("updated")) EXPECT_EQ(updated.at("evidence"), Json::array({"e"}));
  }
}

TEST_F(ReviewIssueCommands, BulkSelectionByIdsOrByFilters) {
  struct Case {
    const char* name;
    Json selection;
    std::vector<std::string> updated;
  };
  // Ids only pick issues of p, and ids win over filters. A code prefix goes through LIKE, so "_"
  // and "%" act as wildcards and ASCII case is ignored. A null filter is dropped.
  const std::vector<Case> cases = {
      {"ids of another project or unknown select nothing",
       {{"issueIds", {"other", "missing", "info-open"}}}, {"info-open"}},
      {"ids win over the filters", {{"issueIds", {"warning-open"}}, {"severity", "blocked"}}, {"warning-open"}},
      {"severity", {{"severity", "blocked"}}, {"blocked-open", "blocked-stale"}},
      {"current lifecycle alone is the second parameter", {{"currentLifecycle", "stale"}}, {"blocked-stale"}},
      {"severity and current lifecycle", {{"severity", "blocked"}, {"currentLifecycle", "open"}}, {"blocked-open"}},
      {"code prefix takes the last number",
       {{"severity", "blocked"}, {"currentLifecycle", "open"}, {"codePrefix", "H"}}, {"blocked-open"}},
      // The database's LIKE also ignores ASCII case, so "harness.a" matches too.
      {"an underscore in the prefix is a wildcard", {{"codePrefix", "H_"}},
       {"blocked-open", "blocked-stale", "info-open", "warning-open"}},
      {"a percent in the prefix is a wildcard", {{"codePrefix", "%.a"}}, {"blocked-stale"}},
      {"null filters are no filters", {{"severity", nullptr}, {"codePrefix", "glossary"}}, {"warning-fixed"}},
  };
  for (const Case& test : cases) {
    // Calling SetUp again reseeds, which restores every lifecycle the previous case set to
    // "ignored".
    SetUp();
    Json payload = test.selection;
    payload["lifecycle"] = "ignored";
    EXPECT_EQ(ids_of(bulk(payload).at("updated")), test.updated) << test.name;
    // Checks every row of p: the chosen ones became "ignored" and no other did.
    for (const auto& [id, row] : rows()) {
      const bool chosen = std::find(test.updated.begin(), test.updated.end(), id) != test.updated.end();
      if (chosen) {
        EXPECT_EQ(row.at("lifecycle"), "ignored") << test.name << ": " << id;
      }
      if (!chosen) {
        EXPECT_NE(row.at("lifecycle"), "ignored") << test.name << ": " << id;
      }
    }
  }
}

TEST_F(ReviewIssueCommands, EmptyIdsWithoutFiltersMoveTheWholeProjectFixedIssuesIncluded) {
  // An empty id list with no filters moves all five issues of p, warning-fixed included.
  const Json result = bulk({{"lifecycle", "stale"}, {"issueIds", Json::array()}});
  EXPECT_EQ(result.at("updatedCount"), 5);
  for (const auto& [id, row] : rows()) EXPECT_EQ(row.at("lifecycle"), "stale") << id;
}

TEST_F(ReviewIssueCommands, AFailingUpdateRollsTheWholeBulkCallBack) {
  seed({issue("i1", "warning", "open", "c"), issue("i2", "warning", "open", "c"), issue("i3", "warning", "open", "c"),
        issue("i4", "warning", "open", "c"), issue("i5", "warning", "open", "c")});
  // The trigger aborts the update of i3 only. i1 and i2 are requested before it.
  sql("CREATE TRIGGER refuse_i3 BEFORE UPDATE ON review_issues WHEN OLD.id = 'i3' "
      "BEGIN SELECT RAISE(ABORT, 'update refused'); END;");
  const auto before = rows();
  // The whole call is refused and no row changes, not even i1 or i2.
  EXPECT_EQ(refused("bulk_transition_review_issues",
                    {{"projectId", "p"}, {"lifecycle", "fixed"}, {"issueIds", {"i1", "i2", "i3", "i4", "i5"}}}),
            "update refused");
  EXPECT_EQ(rows(), before);
  // The connection is usable again afterwards: no transaction was left open.
  EXPECT_EQ(bulk({{"lifecycle", "fixed"}, {"issueIds", {"i1"}}}).at("updatedCount"), 1);
}

TEST_F(ReviewIssueCommands, ArgumentsOfTheWrongTypeAreRefusedByTheReader) {
  // Type errors come from the argument reader and name the key, the command and the expected type.
  // A missing projectId is also caught there.
  EXPECT_EQ(refused("bulk_transition_review_issues", {{"projectId", "p"}, {"lifecycle", "fixed"}, {"issueIds", "x"}}),
            "invalid args `issueIds` for command `bulk_transition_review_issues`: invalid type: string \"x\", "
            "expected a sequence");
  EXPECT_EQ(refused("list_review_issues"),
            "invalid args `projectId` for command `list_review_issues`: command list_review_issues missing required "
            "key projectId");
}

}  // namespace review_issue_commands_test
}  // namespace talmosk::review_issues
