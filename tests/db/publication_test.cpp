/*
 * Exercises the publication store for one project, "p1": handoff records, target snapshots and
 * chapter mappings. The fixture wraps each store call, fails the test on an error and returns
 * plain Json so that cases can compare whole documents. Writes replace whole rows. Reads turn
 * missing or corrupted stored JSON into defaults, and a failed mapping replacement rolls back as
 * one unit.
 */
#include "db/publication.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace publication_test {

using core::Json;

class PublicationStore : public ::testing::Test {
 protected:
  // Every call writes to the same project, so each case replaces the row left by the previous one.
  // A failed read returns null Json, which then fails the comparison.
  Json handoff_after(const Json& record) {
    auto stored = upsert_publication_handoff(**db_, "p1", record);
    EXPECT_TRUE(stored) << stored.error();
    auto row = get_publication_handoff_row(**db_, "p1");
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : Json();
  }
  // Confirmed time defaults to "100", so most calls only name the novel, the snapshot fetch time
  // and the inputs.
  Json replace(std::string_view novel, std::string_view fetched, const std::vector<Json>& inputs,
               std::string_view confirmed = "100") {
    auto answer = replace_publication_chapter_mappings(**db_, "p1", novel, fetched, inputs, confirmed);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json();
  }
  // studioChapterId -> "adminChapterId@novelId" of every stored mapping.
  std::vector<std::string> mapping_keys() {
    std::vector<std::string> keys;
    auto listed = list_publication_chapter_mappings(**db_, "p1");
    EXPECT_TRUE(listed);
    for (const Json& m : *listed) {
      keys.push_back(m["studioChapterId"].get<std::string>() + "=" + m["adminChapterId"].get<std::string>() + "@" +
                     m["novelId"].get<std::string>());
    }
    return keys;
  }

  // gtest builds a new fixture for each test, so each test opens its own database through
  // `open_test_db`.
  std::unique_ptr<testing::TestDb> db_ = testing::open_test_db();
};

TEST_F(PublicationStore, HandoffRecordsTakeTheirDefaultsAndReplaceEveryColumn) {
  // A project with no handoff gives success holding an empty optional, not an error.
  auto none = get_publication_handoff_row(**db_, "p1");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  struct Case {
    const char* name;
    Json record;
    Json expected_changes;
  };
  // The stored value of every column the record leaves out.
  const Json defaults = {{"importId", "i1"},
                         {"publicationId", ""},
                         {"novelId", ""},
                         {"status", "draft"},
                         {"createdChapterCount", 0},
                         {"updatedChapterCount", 0},
                         {"skippedChapterCount", 0},
                         {"errors", Json::array()},
                         {"idempotencyKey", ""},
                         {"visibility", "draft"},
                         {"handoffAt", ""},
                         {"lastCheckedAt", ""}};
  // Only JSON integers within int64 are kept as counts: 3.0, "4" and 2^63 all fall back to 0,
  // while -2 survives. A given handoffAt also fills an absent lastCheckedAt. Strings are stored
  // untrimmed, and an empty importId is accepted because it is still a string.
  const std::vector<Case> cases = {
      {"bare", {{"importId", "i1"}}, Json::object()},
      {"counts",
       Json::parse(R"({"importId":"i1","createdChapterCount":3.0,"updatedChapterCount":"4",
                       "skippedChapterCount":-2})"),
       {{"skippedChapterCount", -2}}},
      {"huge count", Json::parse(R"({"importId":"i1","createdChapterCount":9223372036854775808})"), Json::object()},
      {"handoff time fills last check", {{"importId", "i1"}, {"handoffAt", "t1"}},
       {{"handoffAt", "t1"}, {"lastCheckedAt", "t1"}}},
      {"null errors", {{"importId", "i1"}, {"errors", nullptr}}, {{"errors", nullptr}}},
      {"untrimmed", {{"importId", " i1 "}, {"status", " queued "}, {"lastCheckedAt", "t2"}},
       {{"importId", " i1 "}, {"status", " queued "}, {"lastCheckedAt", "t2"}}},
      {"empty import id", {{"importId", ""}}, {{"importId", ""}}},
  };
  // `expected` is rebuilt from the defaults each time because an upsert replaces every column; for
  // example, -2 from "counts" must be gone by "huge count".
  for (const Case& c : cases) {
    Json expected = defaults;
    expected.update(c.expected_changes);
    EXPECT_EQ(handoff_after(c.record), expected) << c.name;
  }
  // The answer is the record as given, not the stored row.
  auto answer = upsert_publication_handoff(**db_, "p1", {{"importId", "i9"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Json{{"importId", "i9"}}));

  // A non-string importId, a top-level array and a bare string are all refused with
  // `kImportIdRequired`, and none of them writes a row.
  for (const Json& bad : {Json{{"importId", 7}}, Json::array(), Json("i1")}) {
    auto refused = upsert_publication_handoff(**db_, "p2", bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kImportIdRequired);
  }
  EXPECT_FALSE(*get_publication_handoff_row(**db_, "p2"));

  // Writes unparseable errors_json directly, to show that reads fall back to an empty array
  // instead of failing.
  auto garbled = (*db_)->with_connection([](Connection& c) -> Result<std::int64_t> {
    return c.execute("UPDATE publication_handoffs SET errors_json = '{oops' WHERE project_id = 'p1'");
  });
  ASSERT_TRUE(garbled);
  EXPECT_EQ((**get_publication_handoff_row(**db_, "p1"))["errors"], Json::array());
}

TEST_F(PublicationStore, SnapshotsAnswerWhatWasSavedAndReadBackDefaults) {
  // The answer carries the defaults: the absent novel becomes {} while the given chapters are
  // kept.
  auto saved = save_publication_target_snapshot(**db_, "p1", "https://a", "n1", "5", {{"chapters", {{{"a", 1}}}}});
  ASSERT_TRUE(saved);
  const Json expected = {{"projectId", "p1"}, {"adminBaseUrl", "https://a"}, {"novelId", "n1"},
                         {"fetchedAt", "5"},  {"novel", Json::object()},     {"chapters", {{{"a", 1}}}}};
  EXPECT_EQ(*saved, expected);
  EXPECT_EQ(**get_publication_target_snapshot_row(**db_, "p1"), expected);

  // A non-object payload still saves, and its chapters default to [].
  auto not_object = save_publication_target_snapshot(**db_, "p1", "u", "n2", "6", Json("x"));
  ASSERT_TRUE(not_object);
  EXPECT_EQ((*not_object)["chapters"], Json::array());
  // An explicit null novel is stored as null, not replaced by {}.
  auto null_novel = save_publication_target_snapshot(**db_, "p1", "u", "n2", "6", {{"novel", nullptr}});
  ASSERT_TRUE(null_novel);
  EXPECT_EQ((**get_publication_target_snapshot_row(**db_, "p1"))["novel"], nullptr);

  // Corrupts both JSON columns of every snapshot row; on reading, chapters falls back to [] and
  // novel to {}.
  ASSERT_TRUE((*db_)->with_connection([](Connection& c) -> Result<std::int64_t> {
    return c.execute("UPDATE publication_target_snapshots SET chapters_json = 'x', novel_json = '['");
  }));
  const Json read = **get_publication_target_snapshot_row(**db_, "p1");
  EXPECT_EQ(read["chapters"], Json::array());
  EXPECT_EQ(read["novel"], Json::object());
}

TEST_F(PublicationStore, ReplacingMappingsTrimsSkipsMovesAndKeepsOtherNovels) {
  replace("A", "f1", {{{"studioChapterId", "c1"}, {"adminChapterId", "a1"}},
                      {{"studioChapterId", "c2"}, {"adminChapterId", "a2"}, {"source", " auto "}}});
  // In order, these inputs show that ids are trimmed, the row's novelId gives way to the novel
  // argument "B", a blank studio id and a non-string admin id are skipped, and of the two c10 rows
  // only the later one is stored and answered.
  const Json after = replace(
      "B", "f2",
      {{{"studioChapterId", " c2 "}, {"adminChapterId", " b2 "}, {"novelId", "ignored"}},
       {{"studioChapterId", "  "}, {"adminChapterId", "b9"}},
       {{"studioChapterId", "c3"}, {"adminChapterId", 5}},
       {{"studioChapterId", "c10"}, {"adminChapterId", "b10"}, {"source", 3}},
       {{"studioChapterId", "c10"}, {"adminChapterId", "b11"}, {"source", "  "}}},
      "200");
  // c2 moved from A to B; c1 of A stays; ids sort byte by byte (c10 before c2).
  EXPECT_EQ(mapping_keys(), (std::vector<std::string>{"c1=a1@A", "c10=b11@B", "c2=b2@B"}));
  // A blank source is trimmed to "", while the absent source of c2 becomes "manual"; each answer
  // row also carries the confirmed and fetch times passed in.
  EXPECT_EQ(after[1], (Json{{"studioChapterId", "c10"}, {"adminChapterId", "b11"}, {"novelId", "B"},
                            {"source", ""}, {"confirmedAt", "200"}, {"snapshotFetchedAt", "f2"}}));
  EXPECT_EQ(after[0]["source"], "manual");

  // An empty replacement deletes only novel B's mappings; c1 of A is untouched.
  replace("B", "f3", {});
  EXPECT_EQ(mapping_keys(), (std::vector<std::string>{"c1=a1@A"}));
}

TEST_F(PublicationStore, AFailedInsertRollsTheWholeReplacementBack) {
  replace("A", "f1", {{{"studioChapterId", "c1"}, {"adminChapterId", "a1"}}});
  // This trigger aborts the insert of the second row, after the old mappings have already been
  // deleted inside the replacement.
  ASSERT_TRUE((*db_)->with_connection([](Connection& c) -> Result<void> {
    return c.execute_batch(
        "CREATE TRIGGER refuse_bad BEFORE INSERT ON publication_chapter_mappings WHEN NEW.admin_chapter_id = 'bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  }));
  auto failed = replace_publication_chapter_mappings(
      **db_, "p1", "A", "f2",
      {{{"studioChapterId", "c2"}, {"adminChapterId", "a2"}}, {{"studioChapterId", "c3"}, {"adminChapterId", "bad"}}},
      "300");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("refused by test"), std::string::npos) << failed.error();
  EXPECT_EQ(mapping_keys(), (std::vector<std::string>{"c1=a1@A"})) << "the delete is undone too";
  // The connection is usable at once: no transaction was left open.
  EXPECT_TRUE(get_publication_handoff_row(**db_, "p1"));
  // The same replacement without the bad row succeeds and removes c1, since it deletes all of
  // novel A's mappings.
  replace("A", "f2", {{{"studioChapterId", "c2"}, {"adminChapterId", "a2"}}});
  EXPECT_EQ(mapping_keys(), (std::vector<std::string>{"c2=a2@A"}));
}

TEST_F(PublicationStore, NovelMappingsOfARunKeepTheirNovelAndMarkStaleOnes) {
  // An empty optional from the store becomes null Json, the same as a failed call.
  auto find = [&](std::optional<std::string> novel) {
    auto found = find_novel_chapter_mappings(**db_, "p1", novel);
    EXPECT_TRUE(found) << found.error();
    return found && *found ? **found : Json();
  };
  EXPECT_EQ(find("A"), Json()) << "no mappings";
  replace("A", "f1", {{{"studioChapterId", "c1"}, {"adminChapterId", "a1"}}});
  replace("B", "f2", {{{"studioChapterId", "c2"}, {"adminChapterId", "b2"}}});
  // A mapping stored with novel "" counts for whichever novel is asked for.
  replace("", "f1", {{{"studioChapterId", "c3"}, {"adminChapterId", "x3"}}});
  // An absent or blank novel matches nothing, so even the novel-less c3 is not returned.
  EXPECT_EQ(find(std::nullopt), Json());
  EXPECT_EQ(find("  "), Json());
  EXPECT_EQ(find("C").size(), 1u) << "the novel-less mapping belongs to every novel";

  // Without a snapshot nothing is stale.
  const Json a = find(" A ");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_FALSE(a[0].contains("stale"));
  // With a snapshot fetched at "f1" saved, B's c2 mapping, fetched at "f2", is marked stale, while
  // c3, fetched at "f1", is left unmarked.
  ASSERT_TRUE(save_publication_target_snapshot(**db_, "p1", "u", "A", "f1", Json::object()));
  const Json b = find("B");
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0]["studioChapterId"], "c2");
  EXPECT_EQ(b[0]["stale"], true);
  EXPECT_FALSE(b[1].contains("stale"));
}

}  // namespace publication_test
}  // namespace talmosk::db
