/*
 * Checks how world-entry names are normalised and turned into dedupe keys, then the proposal store
 * on a fresh test database. Rows are seeded directly with write_world_extraction_proposal_rows,
 * while store_new_world_extraction_proposals is the path that skips proposals repeating an open
 * one and writes nothing when a stored row can't be read. The fixture's set_column overwrites one
 * column with raw text to make blank or damaged stored JSON, and listed_ids sorts the ids so
 * results compare regardless of list order.
 */
#include "db/world_extraction_proposals.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/world_proposal_names.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace world_proposal_store_test {

using core::Json;

// The suffix and article rules apply whether or not the result is a word, as "Knives" to "knif"
// and "String" to "str" show, and an article on its own normalises to an empty name. A curly
// apostrophe is handled like a straight one.
TEST(WorldProposalNames, NormalisedNames) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"The Queen's Guard", "queen guard"},
      {"Anna\u2019s Tavern", "anna tavern"},
      {"ANNA'S", "anna s"},
      {"Stories of the Wolves", "story of wolf"},
      {"Knives", "knif"},
      {"Flies", "fly"},
      {"Churches", "church"},
      {"Glasses", "glass"},
      {"Boxes", "boxe"},
      {"Running", "run"},
      {"Hopping", "hop"},
      {"Buzzing", "buz"},
      {"Stopped", "stop"},
      {"Added", "ad"},
      {"Seeing", "see"},
      {"Thing", "thing"},
      {"String", "str"},
      {"Lens", "lens"},
      {"An Old Sword", "old sword"},
      {"A", ""},
      {"The", ""},
      // Burmese vowel signs are Alphabetic: "Ko Ko" written without a blank is one word.
      {"\u1000\u102d\u102f\u1000\u102d\u102f", "\u1000\u102d\u102f\u1000\u102d\u102f"},
  };
  for (const auto& [name, expected] : rows) EXPECT_EQ(normalize_world_entry_name(name), expected) << name;
}

// The key is the chapter id, "::" and the normalised name. A present but null canonicalName gives
// an empty name without falling back to "name", while a missing one lets "name" or
// naming.sourceForms supply it; a missing chapter leaves the prefix empty.
TEST(WorldProposalNames, DuplicateKeys) {
  const std::vector<std::pair<Json, std::string>> rows = {
      {Json{{"chapterId", "ch-1"}, {"entry", {{"canonicalName", "The Queen's Guard"}}}}, "ch-1::queen guard"},
      {Json{{"chapterId", "ch-1"}, {"entry", {{"canonicalName", nullptr}, {"name", "X"}}}}, "ch-1::"},
      {Json{{"chapterId", "ch-1"}, {"entry", Json::object()}}, "ch-1::"},
      {Json{{"entry", {{"name", "Lens"}}}}, "::lens"},
      {Json{{"chapterId", "c"}, {"entry", {{"naming", {{"sourceForms", {"Wolves"}}}}}}}, "c::wolf"},
  };
  for (const auto& [proposal, expected] : rows) EXPECT_EQ(world_proposal_dedupe_key(proposal), expected);
}

// Builds a full proposal row for project "p", pending unless another status is given.
Json proposal(std::string id, std::string chapter, std::string name, std::string status = "pending") {
  return Json{{"id", std::move(id)},      {"projectId", "p"},          {"chapterId", std::move(chapter)},
              {"runId", "run"},           {"status", std::move(status)}, {"entry", {{"canonicalName", std::move(name)}}},
              {"evidence", Json::array()}, {"harness", Json::object()},  {"createdAt", "1"},
              {"updatedAt", "1"}};
}

class WorldProposalStore : public ::testing::Test {
 protected:
  std::vector<std::string> listed_ids(std::optional<std::string_view> status = std::nullopt) {
    auto rows = list_full_world_extraction_proposal_rows(**db_, "p", status);
    EXPECT_TRUE(rows) << rows.error();
    std::vector<std::string> ids;
    for (const Json& row : rows.value_or(std::vector<Json>{})) ids.push_back(row.at("id"));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // The column name is joined into the SQL because placeholders stand only for values; callers
  // pass fixed column names.
  void set_column(const std::string& id, const std::string& column, const std::string& text) {
    auto lock = (**db_).lock();
    ASSERT_TRUE(lock);
    ASSERT_TRUE(lock->connection().execute("UPDATE world_extraction_proposals SET " + column + " = ?1 WHERE id = ?2",
                                           text, id));
  }
  std::unique_ptr<testing::TestDb> db_ = testing::open_test_db();
};

TEST_F(WorldProposalStore, StoresWithoutRepeatingOpenProposals) {
  auto empty = store_new_world_extraction_proposals(**db_, "p", {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->ids.empty());
  EXPECT_EQ(empty->skipped_duplicates, 0u);

  ASSERT_TRUE(write_world_extraction_proposal_rows(
      **db_, {proposal("open", "c1", "Guard", "blocked"), proposal("done", "c1", "Sword", "accepted"),
              proposal("gone", "c1", "Tower", "rejected")}));
  // "The Guards" keys to c1::guard and repeats the blocked "Guard", so it is skipped; "Swords" and
  // "Tower" are stored because their matches are accepted and rejected, which don't count as open.
  // In c2, "the lake" repeats "Lake" from the same batch and is skipped, while both empty names
  // are kept. That gives five ids and two skips.
  auto stored = store_new_world_extraction_proposals(
      **db_, "p",
      {proposal("a", "c1", "The Guards"), proposal("b", "c1", "Swords"), proposal("c", "c1", "Tower"),
       proposal("d", "c2", "Lake"), proposal("e", "c2", "the lake"), proposal("f", "c2", ""),
       proposal("g", "c2", "")});
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->ids, (std::vector<std::string>{"b", "c", "d", "f", "g"}));
  EXPECT_EQ(stored->skipped_duplicates, 2u);

  // A record without a usable id gets a fresh one and is listed.
  Json no_id = proposal("", "c3", "Keep");
  no_id.erase("id");
  auto fresh = store_new_world_extraction_proposals(**db_, "p", {no_id, proposal("", "c3", "Other")});
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->ids.size(), 2u);
  // A missing or empty id gets a fresh id, 36 characters long for the first record, and the two
  // records' ids differ.
  EXPECT_EQ(fresh->ids[0].size(), 36u);
  EXPECT_NE(fresh->ids[0], fresh->ids[1]);

  // The same id replaces the stored row whatever its status.
  ASSERT_TRUE(store_new_world_extraction_proposals(**db_, "p", {proposal("done", "c9", "Replaced")}));
  // Storing an existing id overwrites that row, here an accepted one, with the new pending record.
  auto replaced = load_world_extraction_proposal_row(**db_, "done");
  EXPECT_EQ(replaced->at("status"), "pending");
  EXPECT_EQ(replaced->at("chapterId"), "c9");
}

TEST_F(WorldProposalStore, ColumnsReadAndWrite) {
  ASSERT_TRUE(write_world_extraction_proposal_rows(**db_, {Json{{"id", "bare"}, {"projectId", "p"}},
                                                          Json{{"id", "null"}, {"projectId", "p"}, {"entry", nullptr}}}));
  // Missing columns read back as an empty object, an empty array and an empty object, with status
  // "pending" and a null runId, while an explicit null entry stays null.
  auto bare = load_world_extraction_proposal_row(**db_, "bare");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->at("entry"), Json::object());
  EXPECT_EQ(bare->at("evidence"), Json::array());
  EXPECT_EQ(bare->at("harness"), Json::object());
  EXPECT_EQ(bare->at("status"), "pending");
  EXPECT_TRUE(bare->at("runId").is_null());
  EXPECT_TRUE(load_world_extraction_proposal_row(**db_, "null")->at("entry").is_null());

  set_column("bare", "entry_json", " \n ");
  set_column("bare", "evidence_json", "");
  // Blank or whitespace-only column text reads back as that column's default.
  auto blank = load_world_extraction_proposal_row(**db_, "bare");
  EXPECT_EQ(blank->at("entry"), Json::object());
  EXPECT_EQ(blank->at("evidence"), Json::array());

  set_column("bare", "harness_json", "{oops");
  auto damaged = list_world_extraction_proposal_rows(**db_, "p", std::nullopt);
  ASSERT_FALSE(damaged);
  // rfind at position 0 is a prefix test; one unreadable column fails the whole listing and the
  // single-row load with the same text.
  EXPECT_EQ(damaged.error().rfind("Invalid harness_json: ", 0), 0u) << damaged.error();
  EXPECT_EQ(load_world_extraction_proposal_row(**db_, "bare").error(), damaged.error());
  // A damaged open row stops a store before it writes anything.
  auto store = store_new_world_extraction_proposals(**db_, "p", {proposal("new", "c", "N")});
  ASSERT_FALSE(store);
  // The store failed before writing, so the new proposal was never inserted.
  EXPECT_EQ(load_world_extraction_proposal_row(**db_, "new").error(), "Query returned no rows");
}

TEST_F(WorldProposalStore, StatusUpdates) {
  ASSERT_TRUE(write_world_extraction_proposal_rows(**db_, {proposal("a", "c", "A"), proposal("r", "c", "R")}));
  ASSERT_TRUE(update_world_extraction_proposal_status(**db_, "r", "rejected", "5"));
  EXPECT_EQ(load_world_extraction_proposal_row(**db_, "r")->at("updatedAt"), "5");
  // After the update the unfiltered listing leaves out the rejected row, which a "rejected" filter
  // returns.
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"a"});
  EXPECT_EQ(listed_ids("rejected"), std::vector<std::string>{"r"});
  // An empty status filter matches nothing rather than filtering nothing.
  EXPECT_TRUE(listed_ids("").empty());
  EXPECT_EQ(update_world_extraction_proposal_status(**db_, "nope", "rejected", "5").error(), "Proposal not found: nope");
  EXPECT_EQ(load_world_extraction_proposal_row(**db_, "nope").error(), "Query returned no rows");
}

}  // namespace world_proposal_store_test
}  // namespace talmosk::db
