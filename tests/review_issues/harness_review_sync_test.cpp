// Which stored harness record a chapter review reuses: only the usable one
// of the chapter's newest pending chapter proposal.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/pending_proposals.hpp"
#include "review_issues/harness_review_sync.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::review_issues {
namespace harness_review_sync_test {

using core::Json;

// Calls load_pending_proposal_harness_debug directly on its own test database, with no command
// surface in between.
class StoredHarnessRecord : public ::testing::Test {
 protected:
  // Upserts a proposal of project p with no status given. A discarded Json leaves harnessDebug out
  // of the payload, which is different from storing null.
  void save(const std::string& id, const Json& harness_debug, const std::string& updated_at,
            const std::string& kind = "chapter", const std::string& chapter = "ch") {
    Json payload = {{"suggestedText", "t"}};
    if (!harness_debug.is_discarded()) payload["harnessDebug"] = harness_debug;
    auto saved = db::upsert_pending_proposal(**db_, {{"id", id},
                                                      {"projectId", "p"},
                                                      {"kind", kind},
                                                      {"tier", 2},
                                                      {"chapterId", chapter},
                                                      {"summary", "s"},
                                                      {"payload", payload},
                                                      {"createdAt", updated_at},
                                                      {"updatedAt", updated_at}});
    ASSERT_TRUE(saved) << saved.error();
  }
  // Looks up p/ch. An error fails the check and is then reported as nullopt.
  std::optional<StoredHarnessDebug> load(const std::string& project = "p") {
    auto loaded = load_pending_proposal_harness_debug(**db_, project, "ch");
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : std::nullopt;
  }

  std::unique_ptr<testing::TestDb> db_ = testing::open_test_db();
};

TEST_F(StoredHarnessRecord, OnlyAUsableRecordOfTheNewestChapterProposalCounts) {
  const Json output = {{"outputHarness", {{"issues", Json::array()}}}};
  struct Case {
    const char* name;
    Json record;  // discarded: no harnessDebug key
    bool usable;
  };
  // A record is usable if it is an object with outputHarness at the top or inside an object under
  // "revision", unless segmentMerge is true.
  const std::vector<Case> cases = {
      {"an outputHarness key", output, true},
      {"only /revision/outputHarness", {{"revision", {{"outputHarness", Json::object()}}}}, true},
      {"merged segments", {{"outputHarness", Json::object()}, {"segmentMerge", true}}, false},
      {"null", nullptr, false},
      {"no harnessDebug", Json(Json::value_t::discarded), false},
      {"neither key", {{"harness", Json::object()}}, false},
      {"a revision that is not an object", {{"revision", "outputHarness"}}, false},
      {"not an object", Json::array({"outputHarness"}), false},
  };
  for (const Case& test : cases) {
    // The same id "proposal" each time, so each case overwrites the last and only its own record
    // is stored.
    save("proposal", test.record, "5");
    const auto found = load();
    EXPECT_EQ(found.has_value(), test.usable) << test.name;
    if (found) {
      EXPECT_EQ(found->proposal_id, "proposal") << test.name;
      // The record comes back exactly as it was stored.
      EXPECT_EQ(found->harness_debug, test.record) << test.name;
    }
  }
}

TEST_F(StoredHarnessRecord, OlderOtherKindAndOtherChapterProposalsAreNeverUsed) {
  save("older-usable", {{"outputHarness", Json::object()}}, "1");
  // The newer unusable record (2) hides the older usable one (1). There is no fallback to older
  // proposals.
  save("newer-unusable", nullptr, "2");
  EXPECT_FALSE(load());

  // Other kinds and other chapters never count, even when newer (9).
  save("style", {{"outputHarness", Json::object()}}, "9", "style");
  save("other-chapter", {{"outputHarness", Json::object()}}, "9", "chapter", "ch2");
  EXPECT_FALSE(load());

  // Updated at 3, this becomes the newest chapter proposal for ch, and it is usable.
  save("newest", {{"outputHarness", Json::object()}}, "3");
  ASSERT_TRUE(load());
  EXPECT_EQ(load()->proposal_id, "newest");
  // After dismissal the newest remaining proposal is "newer-unusable" (2), so nothing is found.
  EXPECT_TRUE(db::dismiss_pending_proposal(**db_, "newest", "4"));
  EXPECT_FALSE(load());

  // A project id of only a space is refused before any lookup.
  EXPECT_EQ(load_pending_proposal_harness_debug(**db_, " ", "ch").error(), "project_id is required");
}

}  // namespace harness_review_sync_test
}  // namespace talmosk::review_issues
