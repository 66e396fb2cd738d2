/*
 * Tests the pending-proposal store against a fresh test database for each test. Records are saved
 * with upsert_pending_proposal and read back with get_pending_proposal, then checked through
 * promotion, single and bulk dismissal, filtered listing, per-kind counts and the mapping into the
 * chat panel's item shape. Raw SQL run through with_connection plants states the store itself
 * never writes, such as broken payload text, an extra unique index, a trigger or a foreign kind. A
 * poisoned lock is made by throwing while db.lock() is held, and later calls must still report
 * validation errors before the lock error.
 */
#include "db/pending_proposals.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/pending_proposal_queries.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace pending_proposals_test {

using core::Json;
using ::testing::HasSubstr;

// Turns a Result into its error text, or the word "succeeded", so one EXPECT_EQ can compare either
// outcome against an expected message.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "succeeded" : result.error();
}

// Builds a record that passes validation: project "proj", tier 1 and string timestamps. Kind and
// updatedAt vary so list tests can control each row's kind and its place in updatedAt order.
Json proposal(std::string id, std::string kind = "style", std::string updated_at = "100") {
  return Json{{"id", std::move(id)},   {"projectId", "proj"},         {"kind", std::move(kind)},
              {"tier", 1},             {"createdAt", "100"},          {"updatedAt", std::move(updated_at)},
              {"summary", "a change"}, {"payload", {{"note", "n"}}}};
}

// Json::update replaces top-level keys, so a change such as {"id", " \t"} overrides the base value
// instead of merging into it.
Json with(Json record, const Json& changes) {
  record.update(changes);
  return record;
}

void poison(AppDb& db) {
  // The exception leaves this scope while the guard from db.lock() is alive, which is what poisons
  // the database; joining makes sure the poison is in place before the caller goes on.
  std::thread failing([&] {
    try {
      auto lock = db.lock();
      throw std::runtime_error("failed while holding the database");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();
}

class PendingProposals : public ::testing::Test {
 protected:
  // Records a failure without stopping the test and returns an empty Json on failure, so later
  // comparisons fail with a readable diff.
  Json save(const Json& record) {
    auto saved = upsert_pending_proposal(db(), record);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? *saved : Json();
  }
  // Writes raw text into payload_json, bypassing the store's own serialization, to stand for rows
  // the store did not produce. ASSERT_TRUE here only returns from this helper.
  void put_payload_text(std::string_view id, std::string_view text) {
    auto written = db().with_connection([&](Connection& connection) {
      return connection.execute("UPDATE pending_proposals SET payload_json = ?1 WHERE id = ?2", text, id);
    });
    ASSERT_TRUE(written) << written.error();
  }
  AppDb& db() { return **test_db_; }

  // gtest builds a new fixture for every test, so each test starts with an empty database;
  // BulkDismissalFollowsItsFilter also replaces it for each case.
  std::unique_ptr<testing::TestDb> test_db_ = testing::open_test_db();
};

// The id "  p-1 " is trimmed to "p-1", absent optional keys read back as null, an empty chapterId
// stays empty, status defaults to pending_human_promote, and storageRef is
// "sqlite:pending_proposals:" plus the trimmed id.
TEST_F(PendingProposals, ASaveReadsBackEveryKeyOfTheRow) {
  const Json saved = save(with(proposal("  p-1 "), {{"chapterId", ""}, {"pipelineSource", "Batch"}}));
  const Json expected = {
      {"id", "p-1"},          {"projectId", "proj"},
      {"kind", "style"},      {"tier", 1},
      {"status", "pending_human_promote"},
      {"chapterId", ""},      {"threadId", nullptr},
      {"summary", "a change"},{"payload", {{"note", "n"}}},
      {"legacyRelativePath", nullptr},
      {"pipelineSource", "Batch"},
      {"createdAt", "100"},   {"updatedAt", "100"},
      {"dismissedAt", nullptr},
      {"promotedAt", nullptr},{"storageRef", "sqlite:pending_proposals:p-1"}};
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(*get_pending_proposal(db(), "p-1"), expected);
}

// Each case fails validation with its own text. Tier must be a JSON integer: 2.0 and "1" count as
// missing, while integers outside 1..2 are named in the message. Status is matched
// case-sensitively, and a JSON array fails as having no id.
TEST_F(PendingProposals, ValidationErrorsComeFirstAndWriteNothing) {
  struct Case {
    Json record;
    const char* error;
  };
  const Json base = proposal("p");
  const Case cases[] = {
      {Json::array({base}), "pending proposal id is required"},
      {with(base, {{"id", " \t"}}), "pending proposal id is required"},
      {with(base, {{"projectId", 3}}), "pending proposal projectId is required"},
      {with(base, {{"kind", nullptr}}), "pending proposal kind is required"},
      {with(base, {{"kind", "note"}}), "Invalid pending proposal kind: note"},
      {with(base, {{"tier", 2.0}}), "pending proposal tier is required"},
      {with(base, {{"tier", "1"}}), "pending proposal tier is required"},
      {with(base, {{"tier", 0}}), "pending proposal tier must be 1 or 2, got 0"},
      {with(base, {{"tier", -1}}), "pending proposal tier must be 1 or 2, got -1"},
      {with(base, {{"status", "Promoted"}}), "Invalid pending proposal status: Promoted"},
      {with(base, {{"createdAt", ""}}), "pending proposal createdAt is required"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(upsert_pending_proposal(db(), c.record)), c.error) << c.record.dump();
  }
  // Shows that no failing case wrote a row; the not-found message carries the database's "Query
  // returned no rows" reason in parentheses.
  EXPECT_EQ(error_of(get_pending_proposal(db(), "p")), "Proposal not found: p (Query returned no rows)");
}

// A missing updatedAt takes createdAt ("100"), a missing payload becomes {} and a missing summary
// becomes "". Payload text made only of whitespace also reads back as {}.
TEST_F(PendingProposals, DefaultsFillWhatTheSaverLeftOut) {
  Json bare = proposal("p");
  bare.erase("updatedAt");
  bare.erase("payload");
  bare.erase("summary");
  const Json saved = save(bare);
  EXPECT_EQ(saved["updatedAt"], "100");
  EXPECT_EQ(saved["payload"], Json::object());
  EXPECT_EQ(saved["summary"], "");
  put_payload_text("p", "  \n");
  EXPECT_EQ((*get_pending_proposal(db(), "p"))["payload"], Json::object());
}

// After a dismissal, a resave keeps the stored status "dismissed", createdAt 100, dismissedAt 200
// and the legacyRelativePath it was not given again. It takes the new summary and updatedAt 300
// and ignores the dismissedAt "555" in its input.
TEST_F(PendingProposals, ASaveNeverLeavesAResolvedStatusAndKeepsFirstTimes) {
  save(with(proposal("p"), {{"legacyRelativePath", "proposals/p.json"}}));
  ASSERT_TRUE(*dismiss_pending_proposal(db(), "p", "200"));
  const Json resaved = save(with(proposal("p"), {{"summary", "new"},
                                                  {"createdAt", "999"},
                                                  {"updatedAt", "300"},
                                                  {"dismissedAt", "555"}}));
  EXPECT_EQ(resaved["status"], "dismissed");
  EXPECT_EQ(resaved["summary"], "new");
  EXPECT_EQ(resaved["createdAt"], "100");
  EXPECT_EQ(resaved["updatedAt"], "300");
  EXPECT_EQ(resaved["dismissedAt"], "200");
  EXPECT_EQ(resaved["legacyRelativePath"], "proposals/p.json");
}

// Dismissing an unknown id answers false, not an error. Every transition overwrites the status and
// sets updatedAt to its own time, promotedAt 150 survives the later dismissal, and a second
// dismissal moves dismissedAt from 160 to 170.
TEST_F(PendingProposals, PromoteAndDismissOverwriteWhateverTheStatus) {
  save(proposal("p"));
  EXPECT_FALSE(*dismiss_pending_proposal(db(), "missing", "1"));
  EXPECT_TRUE(*mark_pending_proposal_promoted(db(), "p", "150"));
  EXPECT_TRUE(*dismiss_pending_proposal(db(), "p", "160"));
  EXPECT_TRUE(*dismiss_pending_proposal(db(), "p", "170"));
  const Json record = *get_pending_proposal(db(), "p");
  EXPECT_EQ(record["status"], "dismissed");
  EXPECT_EQ(record["promotedAt"], "150");
  EXPECT_EQ(record["dismissedAt"], "170");
  EXPECT_EQ(record["updatedAt"], "170");
}

// Payload text that does not parse makes the read fail under the not-found prefix with an "Invalid
// payload_json" reason; a new save writes a fresh payload and the row reads again.
TEST_F(PendingProposals, AnUnreadablePayloadFailsReadsUntilASaveRepairsIt) {
  save(proposal("p"));
  put_payload_text("p", "{broken");
  EXPECT_THAT(error_of(get_pending_proposal(db(), "p")), HasSubstr("Proposal not found: p (Invalid payload_json: "));
  save(proposal("p"));
  EXPECT_TRUE(get_pending_proposal(db(), "p"));
}

TEST_F(PendingProposals, OnlyTransientFailuresAreRetriedOnce) {
  // A row of another project under a unique index makes the next insert of
  // the same id fail with SQLite's own constraint text.
  ASSERT_TRUE(db().with_connection([](Connection& connection) {
    // proposal("first") and proposal("second") share the summary "a change", so the second insert
    // breaks this index; "third" avoids it with the summary "other".
    return connection.execute_batch("CREATE UNIQUE INDEX test_one_summary ON pending_proposals (summary)");
  }));
  save(proposal("first"));
  // The constraint failure is retried once (retried is true) and still fails; the validation error
  // and the clean save both report retried false.
  const auto clash = upsert_pending_proposal_with_retry(db(), proposal("second"));
  EXPECT_TRUE(clash.retried);
  EXPECT_THAT(error_of(clash.record), HasSubstr("UNIQUE constraint failed"));

  const auto invalid = upsert_pending_proposal_with_retry(db(), with(proposal("x"), {{"kind", "note"}}));
  EXPECT_FALSE(invalid.retried);
  const auto fine = upsert_pending_proposal_with_retry(db(), with(proposal("third"), {{"summary", "other"}}));
  EXPECT_FALSE(fine.retried);
  EXPECT_TRUE(fine.record);

  // proposalSaveRetried is added only when the flag is true and only to objects; an array comes
  // back unchanged.
  EXPECT_EQ(mark_proposal_save_retried(Json{{"id", "a"}}, true), (Json{{"id", "a"}, {"proposalSaveRetried", true}}));
  EXPECT_EQ(mark_proposal_save_retried(Json{{"id", "a"}}, false), (Json{{"id", "a"}}));
  EXPECT_EQ(mark_proposal_save_retried(Json::array({1}), true), Json::array({1}));
}

// Validation runs before the lock is taken, so tier 3 still gets its own message. Counting does
// not fail: it answers zeros for every key plus an "error" key holding the lock text.
TEST_F(PendingProposals, APoisonedLockAnswersItsTextAfterValidation) {
  poison(db());
  EXPECT_EQ(error_of(upsert_pending_proposal(db(), with(proposal("p"), {{"tier", 3}}))),
            "pending proposal tier must be 1 or 2, got 3");
  EXPECT_EQ(error_of(upsert_pending_proposal(db(), proposal("p"))), "poisoned lock: another task failed inside");
  EXPECT_EQ(error_of(get_pending_proposal(db(), "p")), "poisoned lock: another task failed inside");
  EXPECT_EQ(error_of(dismiss_pending_proposal(db(), "p", "1")), "poisoned lock: another task failed inside");
  const Json counts = count_pending_proposals_by_kind(db(), "proj");
  EXPECT_EQ(counts, (Json{{"total", 0}, {"pending", 0}, {"stylePending", 0}, {"worldPending", 0},
                          {"chapterPending", 0}, {"metadataPending", 0},
                          {"error", "poisoned lock: another task failed inside"}}));
}

// ---------------------------------------------------------------------------
// Queries

std::vector<std::string> ids_of(const Result<std::vector<Json>>& records) {
  // Reduces a list result to its ids, or to one "error: ..." entry, so successes and failures
  // compare the same way in the table below.
  std::vector<std::string> ids;
  if (!records) return {"error: " + records.error()};
  for (const Json& record : *records) ids.push_back(record["id"]);
  return ids;
}

// After s1 is dismissed, the default filter lists this project's three waiting rows by updatedAt
// descending: c2 104, s2 103, c1 102. A limit of 0 still yields one row, and 10000 returns all
// three.
TEST_F(PendingProposals, ListFiltersOrdersAndClampsItsLimit) {
  save(proposal("s1", "style", "101"));
  save(proposal("s2", "style", "103"));
  save(with(proposal("c1", "chapter", "102"), {{"tier", 2}, {"chapterId", "ch-1"}}));
  save(with(proposal("c2", "chapter", "104"), {{"tier", 2}, {"chapterId", "ch-2"}}));
  save(with(proposal("other", "style", "109"), {{"projectId", "elsewhere"}}));
  ASSERT_TRUE(*dismiss_pending_proposal(db(), "s1", "105"));

  struct Case {
    PendingProposalListFilter filter;
    std::vector<std::string> ids;
  };
  // The error cases show the order of checks: a blank project_id is reported before the bad kind
  // "nope", the kind before the status "x", and status names are case-sensitive.
  const Case cases[] = {
      {{.project_id = "proj"}, {"c2", "s2", "c1"}},
      {{.project_id = "proj", .limit = 0}, {"c2"}},
      {{.project_id = "proj", .limit = 10000}, {"c2", "s2", "c1"}},
      {{.project_id = "proj", .kind = "chapter"}, {"c2", "c1"}},
      {{.project_id = "proj", .kind = "chapter", .chapter_id = "ch-1"}, {"c1"}},
      {{.project_id = "proj", .chapter_id = "ch-2"}, {"c2"}},
      {{.project_id = "proj", .status = "dismissed"}, {"s1"}},
      {{.project_id = "proj", .kind = "world"}, {}},
      {{.project_id = " ", .kind = "nope"}, {"error: project_id is required"}},
      {{.project_id = "proj", .kind = "nope", .status = "x"}, {"error: Invalid pending proposal kind: nope"}},
      {{.project_id = "proj", .status = "Pending_human_promote"},
       {"error: Invalid pending proposal status: Pending_human_promote"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids_of(list_pending_proposals(db(), c.filter)), c.ids)
        << c.filter.kind.value_or("-") << " " << c.filter.limit;
  }
}

TEST_F(PendingProposals, ListNeverAnswersMoreThanFiveHundred) {
  // With 501 saved rows and a limit of 700, exactly 500 come back, so 500 is the ceiling for any
  // limit.
  for (int i = 0; i < 501; ++i) save(proposal("p" + std::to_string(i)));
  EXPECT_EQ(list_pending_proposals(db(), {.project_id = "proj", .limit = 700})->size(), 500u);
}

// Only this project's waiting rows of the four kinds count: the promoted w1 drops out, and the
// 'note' row counts in neither the total nor pending, so total is 3 (s1, s2, c1).
TEST_F(PendingProposals, CountsAreOfWaitingRowsOfTheFourKinds) {
  save(proposal("s1"));
  save(proposal("s2"));
  save(with(proposal("c1", "chapter"), {{"tier", 2}}));
  save(proposal("w1", "world"));
  ASSERT_TRUE(*mark_pending_proposal_promoted(db(), "w1", "2"));
  // A fifth kind can only come from outside the store.
  ASSERT_TRUE(db().with_connection([](Connection& connection) {
    // A direct INSERT bypasses the kind check that upsert_pending_proposal applies.
    return connection.execute_batch(
        "INSERT INTO pending_proposals (id, project_id, kind, tier, created_at, updated_at) "
        "VALUES ('n1', 'proj', 'note', 1, '1', '1')");
  }));
  EXPECT_EQ(count_pending_proposals_by_kind(db(), "proj"),
            (Json{{"total", 3}, {"pending", 3}, {"stylePending", 2}, {"worldPending", 0}, {"chapterPending", 1},
                  {"metadataPending", 0}}));
}

// An unknown kind or a missing id yields no item. For the bare style record, createdAt defaults to
// the epoch as an ISO string, storageRef defaults from the id, relativePath copies storageRef,
// summary is "" and status is pending_human_promote. Chapter items also copy chapterId and take
// suggestedText, productionTask and sectionScope from the payload; harnessBlocked, qualityState
// and harnessWarningCount are not shown.
TEST_F(PendingProposals, ItemsShowWhatTheChatPanelReads) {
  struct Case {
    const char* name;
    Json record;
    std::optional<core::OrderedJson> item;
  };
  const Json chapter_payload = {{"suggestedText", "t"},       {"harnessBlocked", false}, {"qualityState", "Clean"},
                                {"harnessWarningCount", 2.5}, {"productionTask", "revise"},
                                {"sectionScope", nullptr},    {"rationale", "Editor fixes"}};
  const Case cases[] = {
      {"not a kind", {{"id", "x"}, {"kind", "note"}}, std::nullopt},
      {"no id", {{"kind", "style"}}, std::nullopt},
      {"bare style",
       {{"id", "x"}, {"kind", "style"}, {"payload", {{"suggestedText", "t"}}}},
       core::OrderedJson::parse(R"({"id":"x","kind":"style","createdAt":"1970-01-01T00:00:00.000Z",
         "storageRef":"sqlite:pending_proposals:x","relativePath":"sqlite:pending_proposals:x","summary":"",
         "status":"pending_human_promote"})")},
      {"chapter",
       {{"id", "c"}, {"kind", "chapter"}, {"threadId", "t1"}, {"createdAt", ""}, {"storageRef", "r"},
        {"chapterId", "ch"}, {"pipelineSource", nullptr}, {"payload", chapter_payload}},
       core::OrderedJson::parse(R"({"id":"c","kind":"chapter","threadId":"t1","createdAt":"","storageRef":"r",
         "relativePath":"r","summary":"","chapterId":"ch","status":"pending_human_promote",
         "proposalSource":"Editor","suggestedText":"t","productionTask":"revise","sectionScope":null})")},
  };
  for (const Case& c : cases) {
    const auto item = map_pending_proposal_to_renderer_shape(c.record);
    EXPECT_EQ(item.has_value(), c.item.has_value()) << c.name;
    if (item && c.item) {
      // The items are OrderedJson, so comparing dump strings checks key order as well as values.
      EXPECT_EQ(item->dump(), c.item->dump()) << c.name;
    }
  }
}

// A string pipelineSource such as "Batch" wins. Without one, "Editor did it" yields Editor while a
// bare "Editor" yields no key. The lowercase "batch" is passed over in favour of the rationale's
// "Assistant", and with neither value there is no key.
TEST_F(PendingProposals, AChapterSourceComesFromThePipelineOrTheRationale) {
  struct Case {
    Json pipeline;
    Json rationale;
    std::optional<std::string> source;
  };
  const Case cases[] = {
      {"Batch", "Editor did it", "Batch"},
      {nullptr, "Editor did it", "Editor"},
      {nullptr, "Editor", std::nullopt},
      {"batch", "Assistant says", "Assistant"},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    const Json record = {{"id", "c"}, {"kind", "chapter"}, {"pipelineSource", c.pipeline},
                         {"payload", {{"rationale", c.rationale}}}};
    const auto item = map_pending_proposal_to_renderer_shape(record);
    ASSERT_TRUE(item);
    const auto found = item->find("proposalSource");
    EXPECT_EQ(found == item->end() ? std::nullopt : std::optional<std::string>(*found), c.source) << record.dump();
  }
}

// Each case removes the matching rows of "proj" and returns their storage refs in
// updatedAt-descending order, e.g. c2 (103) before c1 (102). An empty kinds or refs list dismisses
// nothing. A source filter without chapter_only narrows only chapters, so s1 is dismissed together
// with c3.
TEST_F(PendingProposals, BulkDismissalFollowsItsFilter) {
  auto chapter = [](std::string id, std::string chapter_id, std::string source, std::string updated) {
    return with(proposal(std::move(id), "chapter", std::move(updated)),
                {{"tier", 2}, {"chapterId", std::move(chapter_id)}, {"pipelineSource", std::move(source)}});
  };
  struct Case {
    const char* name;
    PendingProposalDismissFilter filter;
    std::vector<std::string> dismissed;
  };
  const Case cases[] = {
      {"empty kinds", {.kinds = std::vector<std::string>{}}, {}},
      {"empty refs", {.storage_refs = std::vector<std::string>{}}, {}},
      {"chapters of one source", {.source = "Batch", .chapter_only = true}, {"c2", "c1"}},
      {"one chapter id", {.chapter_ids = std::vector<std::string>{"ch-1"}, .chapter_only = true}, {"c1"}},
      {"one ref", {.storage_refs = std::vector<std::string>{"sqlite:pending_proposals:c3"}}, {"c3"}},
      {"source ignores other kinds", {.source = "Editor"}, {"c3", "s1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = testing::open_test_db();
    // Dismissals persist, so each case swaps in an untouched database before seeding the same four
    // rows.
    test_db_ = std::move(fresh);
    save(proposal("s1", "style", "101"));
    save(chapter("c1", "ch-1", "Batch", "102"));
    save(chapter("c2", "ch-2", "Batch", "103"));
    save(chapter("c3", "ch-3", "Editor", "104"));
    auto dismissed = dismiss_matching_pending_proposals(db(), "proj", c.filter, "500");
    ASSERT_TRUE(dismissed) << dismissed.error();
    std::vector<std::string> expected;
    for (const std::string& id : c.dismissed) expected.push_back("sqlite:pending_proposals:" + id);
    EXPECT_EQ(*dismissed, expected);
  }
}

TEST_F(PendingProposals, BulkDismissalMatchesRefsWrittenWithBackslashes) {
  // The stored id keeps its forward slash.
  save(with(proposal("p"), {{"id", "a/b"}}));
  PendingProposalDismissFilter filter;
  filter.storage_refs = std::vector<std::string>{"sqlite:pending_proposals:a\\b"};
  // A ref written with a backslash matches the stored "a/b", and the returned ref is in the
  // stored, forward-slash form.
  EXPECT_EQ(*dismiss_matching_pending_proposals(db(), "proj", filter, "9"),
            std::vector<std::string>{"sqlite:pending_proposals:a/b"});
}

TEST_F(PendingProposals, BulkDismissalStopsAtTheFirstFailure) {
  // The updatedAt values put the list order at a (103), b (102), c (101).
  save(proposal("a", "style", "103"));
  save(proposal("b", "style", "102"));
  save(proposal("c", "style", "101"));
  // The second dismissal in list order hits a trigger that refuses it.
  ASSERT_TRUE(db().with_connection([](Connection& connection) {
    return connection.execute_batch(
        "CREATE TRIGGER refuse_b BEFORE UPDATE ON pending_proposals WHEN old.id = 'b' "
        "BEGIN SELECT RAISE(ABORT, 'b refused'); END");
  }));
  // An empty filter targets every row of the project. The loop stops at b's trigger error: a stays
  // dismissed with no rollback, and c is never reached.
  EXPECT_EQ(error_of(dismiss_matching_pending_proposals(db(), "proj", {}, "9")), "b refused");
  EXPECT_EQ((*get_pending_proposal(db(), "a"))["status"], "dismissed");
  EXPECT_EQ((*get_pending_proposal(db(), "c"))["status"], "pending_human_promote");
}

}  // namespace pending_proposals_test
}  // namespace talmosk::db
