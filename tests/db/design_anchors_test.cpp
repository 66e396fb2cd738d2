/*
 * Tests the design anchor store, whose rows tie a character range of one paragraph in a chapter to
 * an intent and a status. anchor builds a valid input, and each refusal case changes one field of
 * it; upsert_design_anchor_row trims the id and excerpt, keeps the stored createdAt and
 * linkedProposalId when a row is saved again, and refuses a sixth open anchor in a chapter. A
 * ManualClock installed through ScopedClock makes createdAt and updatedAt exact millisecond
 * values. Listing, status updates, reads and deletes are checked against the same rows, including
 * trimmed ids and not-found errors.
 */
#include "db/design_anchors.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/clock.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace design_anchors_test {

using core::Json;

// Builds a valid open tone_anchor on paragraph 0 covering characters 1 to 4, with an excerpt whose
// spaces are trimmed on save.
Json anchor(std::string id, std::string chapter = "c1", std::string status = "open") {
  return Json{{"id", std::move(id)},   {"projectId", "p"},      {"chapterId", std::move(chapter)},
              {"paragraphIndex", 0},   {"startInParagraph", 1}, {"endInParagraph", 4},
              {"excerpt", " text "},   {"intent", "tone_anchor"}, {"status", std::move(status)}};
}

class DesignAnchorStore : public ::testing::Test {
 protected:
  // Each test gets its own database; db() dereferences the handle, so it is valid only after
  // SetUp.
  void SetUp() override { test_db_ = talmosk::testing::open_test_db(); }
  AppDb& db() { return **test_db_; }
  std::unique_ptr<talmosk::testing::TestDb> test_db_;
};

TEST_F(DesignAnchorStore, UpsertValidatesInOrder) {
  struct Case {
    const char* name;
    Json change;
    const char* error;
  };
  // Errors follow field order, and each row breaks one field: a float 1.0 counts as a missing
  // paragraphIndex, -1 passes the type check but fails the range, and an end equal to the start of
  // 1 leaves an empty range.
  const Case cases[] = {
      {"no project", {{"projectId", " "}}, "design anchor projectId is required"},
      {"no chapter", {{"chapterId", nullptr}}, "design anchor chapterId is required"},
      {"float index", {{"paragraphIndex", 1.0}}, "design anchor paragraphIndex is required"},
      {"negative index", {{"paragraphIndex", -1}}, "design anchor paragraphIndex must be >= 0"},
      {"no start", {{"startInParagraph", "1"}}, "design anchor startInParagraph is required"},
      {"empty range", {{"endInParagraph", 1}}, "design anchor startInParagraph/endInParagraph range is invalid"},
      {"blank excerpt", {{"excerpt", "  "}}, "design anchor excerpt is required"},
      {"no intent", {{"intent", 3}}, "design anchor intent is required"},
      {"intent case", {{"intent", "Tone_anchor"}}, "Invalid design anchor intent: Tone_anchor"},
      {"bad status", {{"status", "closed"}}, "Invalid design anchor status: closed"},
  };
  for (const Case& c : cases) {
    Json input = anchor("a");
    input.update(c.change);
    auto refused = upsert_design_anchor_row(db(), input);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
  }
  // An input that is not an object fails at the first check, the project id.
  EXPECT_EQ(upsert_design_anchor_row(db(), Json::array()).error(), "design anchor projectId is required");
}

TEST_F(DesignAnchorStore, WritesReadsAndLimitsOpenAnchors) {
  // Time starts at 1000 ms, so the first save gets createdAt 1000, and a save 10 ms later gets
  // updatedAt 1010.
  core::ManualClock clock(core::SystemTime(std::chrono::milliseconds(1000)));
  core::ScopedClock scoped(clock);
  Json first = anchor(" a0 ");
  first["linkedProposalId"] = "prop-1";
  auto stored = upsert_design_anchor_row(db(), first);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->at("anchor").at("id"), "a0");
  EXPECT_EQ(stored->at("anchor").at("excerpt"), "text");
  EXPECT_EQ(stored->at("anchor").at("instruction"), "");
  clock.advance(std::chrono::milliseconds(10));
  // Saving again without linkedProposalId keeps prop-1 and the original createdAt.
  auto again = upsert_design_anchor_row(db(), anchor("a0"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->at("anchor").at("linkedProposalId"), "prop-1");
  EXPECT_EQ(again->at("anchor").at("createdAt"), "1000");
  EXPECT_EQ(again->at("anchor").at("updatedAt"), "1010");

  // a1 to a4 bring chapter c1 to five open anchors, each one millisecond later than the last, so
  // a4 is the newest.
  for (int i = 1; i < 5; ++i) {
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(upsert_design_anchor_row(db(), anchor("a" + std::to_string(i))));
  }
  EXPECT_EQ(upsert_design_anchor_row(db(), anchor("a5")).error(), "Cannot have more than 5 open design anchors per chapter");
  EXPECT_TRUE(upsert_design_anchor_row(db(), anchor("a4")));  // re-saving one of the five passes
  // A non-open status and a different chapter do not count toward c1's limit, but reopening a5
  // would make six open anchors and is refused.
  EXPECT_TRUE(upsert_design_anchor_row(db(), anchor("a5", "c1", "stale")));
  EXPECT_TRUE(upsert_design_anchor_row(db(), anchor("a6", "c2")));
  EXPECT_EQ(update_design_anchor_status_row(db(), "a5", "open", std::nullopt).error(),
            "Cannot have more than 5 open design anchors per chapter");
  // The padded proposal id is stored trimmed, and a1 leaves the open set, so c1 then lists four
  // open anchors.
  auto proposed = update_design_anchor_status_row(db(), "a1", "proposed", " prop-9 ");
  ASSERT_TRUE(proposed);
  EXPECT_EQ(proposed->at("anchor").at("linkedProposalId"), "prop-9");
  EXPECT_EQ(update_design_anchor_status_row(db(), "zz", "open", std::nullopt).error(), "Design anchor not found: zz");

  auto listed = list_design_anchors(db(), {.project_id = "p", .chapter_id = " c1 ", .status = "open"});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->at("anchors").size(), 4U);
  EXPECT_EQ(listed->at("anchors")[0].at("id"), "a4");  // newest first
  // Without chapter and status filters, all seven anchors of p are listed, a0 to a6.
  EXPECT_EQ(list_design_anchors(db(), {.project_id = "p"})->at("anchors").size(), 7U);
  // An empty status is validated and refused, not treated as no filter.
  EXPECT_EQ(list_design_anchors(db(), {.project_id = "p", .status = ""}).error(), "Invalid design anchor status: ");
  EXPECT_EQ(list_design_anchors(db(), {.project_id = " "}).error(), "design anchor projectId is required");

  // Deleting trims the id; a second delete reports deleted false instead of an error, and reading
  // the removed id gives a null anchor.
  EXPECT_EQ(*delete_design_anchor_row(db(), " a6 "), (Json{{"deleted", true}, {"id", "a6"}}));
  EXPECT_EQ(*delete_design_anchor_row(db(), "a6"), (Json{{"deleted", false}, {"id", "a6"}}));
  EXPECT_EQ(*get_design_anchor_row(db(), "a6"), Json::parse(R"({"anchor":null})"));
  EXPECT_EQ(get_design_anchor_row(db(), " ").error(), "design anchor id is required");
}

}  // namespace design_anchors_test
}  // namespace talmosk::db
