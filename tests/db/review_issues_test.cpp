// The review issue store and the lifecycle moves that work on whole
// chapters, against a fresh app.db; faults are injected with triggers.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "db/review_issue_lifecycle.hpp"
#include "db/review_issues.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace review_issues_test {

using core::Json;

// Each test gets its own database from open_test_db, held in db_ for the whole test. Every check
// below reads the results back through the store's own list call or through raw SQL.
class ReviewIssueStore : public ::testing::Test {
 protected:
  // The first dereference goes through the unique_ptr and the second through TestDb, giving the
  // AppDb that every store call takes.
  AppDb& db() { return **db_; }

  // Runs one or more raw statements on the shared connection. Tests use it to install fault
  // triggers or to write rows the store would never produce.
  void sql(const std::string& text) {
    auto done = db().with_connection([&](Connection& connection) { return connection.execute_batch(text); });
    ASSERT_TRUE(done) << done.error();
  }
  // An ASSERT inside a void helper returns only from the helper, so a failed write here does not
  // by itself stop the calling test.
  void upsert(const std::vector<Json>& issues) {
    auto written = upsert_review_issues(db(), issues);
    ASSERT_TRUE(written) << written.error();
  }
  // On a failed read this records a non-fatal failure and hands back an empty vector, so the
  // expectations that follow still run and report.
  std::vector<Json> listed(const std::string& project = "p") {
    auto issues = list_open_review_issues(db(), project);
    EXPECT_TRUE(issues) << issues.error();
    return issues ? *issues : std::vector<Json>{};
  }
  std::vector<std::string> listed_ids(const std::string& project = "p") {
    std::vector<std::string> ids;
    for (const Json& issue : listed(project)) ids.push_back(issue.at("id").get<std::string>());
    return ids;
  }
  // Lifecycle of every row of the table, by id (fixed rows included).
  std::map<std::string, std::string> lifecycles() {
    // Reads the table directly rather than through list_open_review_issues, so fixed rows appear
    // too. A step error is treated as the end of the rows.
    std::map<std::string, std::string> found;
    auto read = db().with_connection([&](Connection& connection) -> core::Result<void> {
      auto statement = connection.prepare("SELECT id, lifecycle FROM review_issues");
      if (!statement) return core::fail(statement.error());
      while (statement->step().value_or(false)) found[*statement->text(0)] = *statement->text(1);
      return {};
    });
    EXPECT_TRUE(read);
    return found;
  }
  // Every key is filled: project p, chapter ch and code H_X. Tests change single keys afterwards
  // to build rows that should or should not be touched.
  static Json issue(const std::string& id, const std::string& severity, const std::string& updated_at,
                    const std::string& lifecycle = "open") {
    return Json{{"id", id},           {"projectId", "p"},           {"chapterId", "ch"}, {"code", "H_X"},
                {"severity", severity}, {"lifecycle", lifecycle}, {"message", "m"},   {"createdAt", "1"},
                {"updatedAt", updated_at}};
  }

  std::unique_ptr<testing::TestDb> db_ = testing::open_test_db();
};

// Per the expected order: severity exactly "blocked" comes first (updatedAt 5, then 1, then 1),
// then "warning" (9, 3, 2, 0), then everything else (99, 98). Lifecycle plays no part in the
// order. "Blocked" with a capital letter falls into the last group. Only the fixed row is left
// out.
TEST_F(ReviewIssueStore, ListsEveryLifecycleButFixedBlockedThenWarningThenTheRestNewestFirst) {
  upsert({issue("warning-new", "warning", "1700000000009"), issue("blocked-old", "blocked", "1700000000001"),
          issue("blocked-new", "blocked", "1700000000005"), issue("info", "info", "1700000000099"),
          issue("capital", "Blocked", "1700000000098"), issue("warning-old", "warning", "1700000000002", "accepted"),
          issue("ignored", "warning", "1700000000003", "ignored"), issue("stale", "blocked", "1", "stale"),
          issue("odd", "warning", "0", "later"), issue("fixed", "blocked", "1700000000999", "fixed")});
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"blocked-new", "blocked-old", "stale", "warning-new", "ignored",
                                                    "warning-old", "odd", "info", "capital"}));
  // A project with no rows gives an empty list, not an error.
  EXPECT_TRUE(listed("another").empty());
}

TEST_F(ReviewIssueStore, WritesFillDefaultsAndKeepOnlyTheEvidenceAsMetadata) {
  const Json no_evidence = {{"evidence", Json::array()}};
  struct Case {
    const char* name;
    Json element;
    Json expected;  // the keys checked on the row read back
  };
  // The first case shows each default: code "unknown", severity "warning", lifecycle "open", empty
  // nextAction and timestamps, and null chapterId, runId and overrideNote.
  const std::vector<Case> cases = {
      {"only id, project and message", {{"id", "a"}, {"projectId", "p"}, {"message", "m"}},
       {{"code", "unknown"}, {"severity", "warning"}, {"lifecycle", "open"}, {"nextAction", ""},
        {"chapterId", nullptr}, {"runId", nullptr}, {"overrideNote", nullptr}, {"evidence", Json::array()},
        {"metadata", no_evidence}, {"createdAt", ""}, {"updatedAt", ""}}},
      {"values of the wrong type count as missing",
       {{"id", "b"}, {"projectId", "p"}, {"severity", 5}, {"lifecycle", true}, {"chapterId", 12}, {"code", nullptr}},
       {{"severity", "warning"}, {"lifecycle", "open"}, {"chapterId", nullptr}, {"code", "unknown"}}},
      {"null evidence stays null", {{"id", "c"}, {"projectId", "p"}, {"evidence", nullptr}},
       {{"evidence", nullptr}, {"metadata", {{"evidence", nullptr}}}}},
      {"text evidence", {{"id", "d"}, {"projectId", "p"}, {"evidence", "quote"}}, {{"evidence", "quote"}}},
      {"the element's own metadata is dropped",
       {{"id", "e"}, {"projectId", "p"}, {"metadata", {{"keep", 1}}}, {"evidence", {"x"}}},
       {{"metadata", {{"evidence", {"x"}}}}, {"evidence", {"x"}}}},
      {"strings are stored unchanged",
       {{"id", "f"}, {"projectId", "p"}, {"severity", " Blocked "}, {"lifecycle", "OPEN"}, {"runId", "r"},
        {"overrideNote", ""}},
       {{"severity", " Blocked "}, {"lifecycle", "OPEN"}, {"runId", "r"}, {"overrideNote", ""}}},
  };
  // All cases share one database, and their ids differ, so each search below finds only the row
  // its own case wrote.
  for (const Case& test : cases) {
    upsert({test.element});
    Json found;
    for (const Json& row : listed()) {
      if (row.at("id") == test.element.at("id")) found = row;
    }
    ASSERT_TRUE(found.is_object()) << test.name;
    // Every listed object has the same 14 keys, however few the element supplied.
    EXPECT_EQ(found.size(), 14u) << test.name;
    for (const auto& [key, value] : test.expected.items()) EXPECT_EQ(found.at(key), value) << test.name << ": " << key;
  }
  // The stored metadata text is the compact object with the one key.
  auto text = db().with_connection([](Connection& connection) -> core::Result<std::string> {
    auto statement = connection.prepare("SELECT metadata_json FROM review_issues WHERE id = 'a'");
    if (!statement || !statement->step().value_or(false)) return core::fail("no row");
    return statement->text(0);
  });
  EXPECT_EQ(*text, R"({"evidence":[]})");
}

// The second write names none of lifecycle, overrideNote, evidence or createdAt, yet the row shows
// defaults for all of them. Nothing from the first write is merged in.
TEST_F(ReviewIssueStore, ARewriteReplacesTheWholeRowAndElementsWithoutIdShareOne) {
  Json first = issue("same", "blocked", "2", "accepted");
  first["overrideNote"] = "kept?";
  first["evidence"] = Json::array({"old"});
  upsert({first});
  upsert({{{"id", "same"}, {"projectId", "p"}, {"message", "again"}}});
  const std::vector<Json> rows = listed();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("lifecycle"), "open");
  EXPECT_EQ(rows[0].at("overrideNote"), nullptr);
  EXPECT_EQ(rows[0].at("evidence"), Json::array());
  EXPECT_EQ(rows[0].at("createdAt"), "");

  // Per the expectations, neither element gives an id or a nonempty project, and project "" ends
  // up holding one row with the later element's values under id "".
  upsert({Json("not an object"), {{"projectId", ""}, {"message", "later"}}});
  const std::vector<Json> unnamed = listed("");
  ASSERT_EQ(unnamed.size(), 1u);
  EXPECT_EQ(unnamed[0].at("id"), "");
  EXPECT_EQ(unnamed[0].at("message"), "later");
  EXPECT_EQ(unnamed[0].at("code"), "unknown");
}

// The trigger aborts only the insert of c. The expected list shows a and b stay stored, while d
// and e are never written.
TEST_F(ReviewIssueStore, AFailingElementEndsTheBatchKeepingTheOnesBefore) {
  sql("CREATE TRIGGER refuse_c BEFORE INSERT ON review_issues WHEN NEW.id = 'c' "
      "BEGIN SELECT RAISE(ABORT, 'refused c'); END;");
  std::vector<Json> batch;
  for (const char* id : {"a", "b", "c", "d", "e"}) batch.push_back(issue(id, "warning", "1"));
  auto written = upsert_review_issues(db(), batch);
  ASSERT_FALSE(written);
  // The trigger's RAISE message comes back unchanged as the error text.
  EXPECT_EQ(written.error(), "refused c");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ReviewIssueStore, UnreadableRowsAreSkippedAndBadMetadataReadsEmpty) {
  upsert({issue("good", "warning", "3")});
  // The three hand-written rows are bad metadata JSON, a NULL id and a blob message. Only the
  // first of them can still be listed.
  sql("INSERT INTO review_issues (id, project_id, code, severity, message, metadata_json, created_at, updated_at) "
      "VALUES ('bad-json', 'p', 'c', 'warning', 'm', 'not json', '1', '2');"
      "INSERT INTO review_issues (id, project_id, code, severity, message, created_at, updated_at) "
      "VALUES (NULL, 'p', 'c', 'warning', 'm', '1', '1');"
      "INSERT INTO review_issues (id, project_id, code, severity, message, created_at, updated_at) "
      "VALUES ('blob-message', 'p', 'c', 'warning', X'07', '1', '1');");
  const std::vector<Json> rows = listed();
  // Both survivors are warnings, so "good" (updatedAt "3") lists before "bad-json" (updatedAt
  // "2").
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].at("id"), "bad-json");
  // Metadata that fails to parse reads as an empty object, and the evidence taken from it reads as
  // an empty array.
  EXPECT_EQ(rows[1].at("metadata"), Json::object());
  EXPECT_EQ(rows[1].at("evidence"), Json::array());
}

TEST_F(ReviewIssueStore, APoisonedLockIsReportedEvenForAnEmptyBatch) {
  // The lock is taken and the exception thrown on another thread, and caught there so the thread
  // ends normally. The guard is destroyed while the exception is in flight.
  std::thread failing([&] {
    try {
      auto lock = db().lock();
      throw std::runtime_error("failed while holding the database");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();
  // Even empty input reports kPoisonedLock, so the lock is checked before the input is looked at.
  EXPECT_EQ(upsert_review_issues(db(), {}).error(), kPoisonedLock);
  EXPECT_EQ(list_open_review_issues(db(), "p").error(), kPoisonedLock);
  EXPECT_EQ(replace_open_harness_review_issues(db(), "p", "ch", {}).error(), kPoisonedLock);
}

class ChapterReplacement : public ReviewIssueStore {
 protected:
  // Seven rows: two open p/ch harness-coded rows (H_X and harness.output), an open p/ch row with
  // another code, accepted and fixed p/ch rows, and open rows in chapter ch2 and in project q.
  void SetUp() override {
    Json other_code = issue("glossary", "warning", "1");
    other_code["code"] = "glossary.term";
    Json harness_dot = issue("harness-dot", "warning", "1");
    harness_dot["code"] = "harness.output";
    Json other_chapter = issue("other-chapter", "blocked", "1");
    other_chapter["chapterId"] = "ch2";
    Json other_project = issue("other-project", "blocked", "1");
    other_project["projectId"] = "q";
    upsert({issue("open-harness", "blocked", "1"), harness_dot, other_code, issue("accepted", "blocked", "1", "accepted"),
            issue("fixed", "warning", "1", "fixed"), other_chapter, other_project});
  }
};

TEST_F(ChapterReplacement, AFreshCheckMarksOnlyTheChaptersOpenHarnessFindingsStale) {
  // The clock is pinned at 1700000000500 ms, so every row the call marks stale gets exactly that
  // number as its updatedAt text.
  core::ManualClock clock{core::SystemTime(std::chrono::milliseconds(1700000000500))};
  core::ScopedClock scoped{clock};
  Json fresh = issue("fresh", "warning", "1700000000500");
  // Per the expected map, only open p/ch rows coded H_X or harness.output become stale. The
  // accepted, fixed, other-code, other-chapter and other-project rows keep their lifecycles, and
  // the fresh element is stored open.
  ASSERT_TRUE(replace_open_harness_review_issues(db(), "p", "ch", {fresh}));
  const std::map<std::string, std::string> expected = {
      {"open-harness", "stale"}, {"harness-dot", "stale"},    {"glossary", "open"},      {"accepted", "accepted"},
      {"fixed", "fixed"},        {"other-chapter", "open"},   {"other-project", "open"}, {"fresh", "open"}};
  EXPECT_EQ(lifecycles(), expected);
  for (const Json& row : listed()) {
    if (row.at("id") == "open-harness") {
      EXPECT_EQ(row.at("updatedAt"), "1700000000500");
    }
    if (row.at("id") == "glossary") {
      // Rows the call does not mark keep their old updatedAt.
      EXPECT_EQ(row.at("updatedAt"), "1");
    }
  }

  // An empty check only marks stale; an old id written again takes the new object.
  ASSERT_TRUE(replace_open_harness_review_issues(db(), "p", "ch", {}));
  // The previous fresh row is now an open harness finding of p/ch, so the empty check marks it
  // stale.
  EXPECT_EQ(lifecycles().at("fresh"), "stale");
  ASSERT_TRUE(replace_open_harness_review_issues(db(), "p", "ch", {issue("accepted", "warning", "9")}));
  // The incoming element replaces the accepted row whole, lifecycle included.
  EXPECT_EQ(lifecycles().at("accepted"), "open");
}

TEST_F(ChapterReplacement, AFailedStoreLeavesEveryFindingAsItWas) {
  // The snapshot has no "first" row, so an equal map afterwards also shows that the first insert
  // was undone along with any stale marking.
  const auto before = lifecycles();
  sql("CREATE TRIGGER refuse_second BEFORE INSERT ON review_issues WHEN NEW.id = 'second' "
      "BEGIN SELECT RAISE(ABORT, 'store failed'); END;");
  auto replaced = replace_open_harness_review_issues(
      db(), "p", "ch", {issue("first", "warning", "5"), issue("second", "warning", "5")});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "store failed");
  EXPECT_EQ(lifecycles(), before);
}

TEST_F(ChapterReplacement, ANewRunMarksEveryOpenIssueOfTheChapterStale) {
  // Unlike the harness replacement, this marks every open p/ch row stale whatever its code.
  // Accepted and fixed rows and other chapters and projects keep their lifecycles.
  ASSERT_TRUE(mark_open_review_issues_stale(db(), "p", "ch", "77"));
  const std::map<std::string, std::string> expected = {
      {"open-harness", "stale"}, {"harness-dot", "stale"},  {"glossary", "stale"},       {"accepted", "accepted"},
      {"fixed", "fixed"},        {"other-chapter", "open"}, {"other-project", "open"}};
  EXPECT_EQ(lifecycles(), expected);
}

}  // namespace review_issues_test
}  // namespace talmosk::db
