// The library's blocked rollup through the command surface, over seeded
// library entries, issues and project folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/review_issues.hpp"
#include "review_issues/blocked_rollup.hpp"
#include "support/command_surface_fixture.hpp"

namespace talmosk::review_issues {
namespace blocked_rollup_test {

using core::Json;

// Seeds three library entries in the database. Only p1's folder gets a project.json. p2 points at
// a "gone" folder that is never created, and "archived" is stored with archived = 1.
class BlockedRollup : public testing::CommandSurfaceTest {
 protected:
  // p1's project.json holds " Thai " with spaces so that the first row can show the language is
  // trimmed. p2's missing folder makes its rows fall back to the default languages.
  void SetUp() override {
    library("p1", "One", projects_.path() / "p1", 0);
    library("p2", "Two", projects_.path() / "gone", 0);
    library("archived", "Old", projects_.path() / "old", 1);
    testing::write_file(projects_.path() / "p1" / "project.json",
                        R"({"language_from": "  Thai ", "language_to": "German"})");
  }
  void sql(const std::string& text) {
    auto done = (*db_)->with_connection([&](db::Connection& connection) { return connection.execute_batch(text); });
    ASSERT_TRUE(done) << done.error();
  }
  // Inserts a library row directly with SQL, with series 'S' and imprint 'I' fixed. ?1 to ?4 bind
  // the id, display name, path text and archived flag in that order.
  void library(const std::string& id, const std::string& name, const std::filesystem::path& path, int archived) {
    auto done = (*db_)->with_connection([&](db::Connection& connection) {
      return connection.execute(
          "INSERT INTO project_library_entries (project_id, display_name, path, archived, series, imprint) "
          "VALUES (?1, ?2, ?3, ?4, 'S', 'I')",
          id, name, path.string(), archived);
    });
    ASSERT_TRUE(done) << done.error();
  }
  // Upserts one issue with code H_X and message "m " + id. By default it is an open blocked issue
  // of chapter "ch". The chapter is a Json so that a test can pass nullptr and store a null
  // chapter id.
  void issue(const std::string& id, const std::string& project, const std::string& updated_at,
             const std::string& severity = "blocked", const std::string& lifecycle = "open",
             const Json& chapter = "ch") {
    auto written = db::upsert_review_issues(
        **db_, {{{"id", id},           {"projectId", project},   {"chapterId", chapter}, {"code", "H_X"},
                 {"severity", severity}, {"lifecycle", lifecycle}, {"message", "m " + id}, {"updatedAt", updated_at}}});
    ASSERT_TRUE(written) << written.error();
  }
  // The default empty payload leaves "limit" absent, so the command uses its default of 50.
  Json rollup(Json payload = Json::object()) { return ok("list_house_blocked_rollup", std::move(payload)).at("rollup"); }
  // Rows carry no id, so the id comes back from the message by dropping the two-character "m "
  // prefix; "m b" gives "b".
  static std::vector<std::string> ids(const Json& rollup) {
    std::vector<std::string> found;
    for (const Json& row : rollup.at("rows")) found.push_back(row.at("message").get<std::string>().substr(2));
    return found;
  }

  testing::TempDir projects_;
};

// Of the seven issues only a, b and c count. The others fail on severity ("warning"), lifecycle
// ("accepted"), an archived entry ("archived") or a missing library entry ("unlisted"). Rows are
// ordered by updatedAt, newest first: b (…003), c (…002), a (…001).
TEST_F(BlockedRollup, ListsOpenBlockedIssuesOfLibraryProjectsNewestFirst) {
  issue("a", "p1", "1700000000001");
  issue("b", "p1", "1700000000003", "blocked", "open", nullptr);
  issue("c", "p2", "1700000000002");
  issue("warning", "p1", "1700000000009", "warning");
  issue("accepted", "p1", "1700000000009", "blocked", "accepted");
  issue("archived", "archived", "1700000000009");
  issue("unlisted", "nowhere", "1700000000009");

  const Json found = rollup();
  EXPECT_EQ(ids(found), (std::vector<std::string>{"b", "c", "a"}));
  // The count follows the listed rows: three here, even though a and c share chapter "ch".
  // projectCount is two because p1 and p2 are distinct.
  EXPECT_EQ(found.at("blockedChapterCount"), 3);
  EXPECT_EQ(found.at("projectCount"), 2);
  // "Thai" is the trimmed " Thai ", and b's null chapter id passes through as null.
  EXPECT_EQ(found.at("rows")[0], (Json{{"projectId", "p1"}, {"displayName", "One"}, {"series", "S"}, {"imprint", "I"},
                                       {"languageFrom", "Thai"}, {"languageTo", "German"}, {"chapterId", nullptr},
                                       {"code", "H_X"}, {"message", "m b"}, {"updatedAt", "1700000000003"}}));
  // A folder that no longer exists still lists, with the default languages.
  EXPECT_EQ(found.at("rows")[1].at("languageFrom"), "English");
  EXPECT_EQ(found.at("rows")[1].at("languageTo"), "Burmese");
}

TEST_F(BlockedRollup, TheLimitIsPassedOnAsGiven) {
  // Issues i0 to i59 get updatedAt 1000 to 1059, so i59 is the newest.
  for (int index = 0; index < 60; ++index) issue("i" + std::to_string(index), "p1", std::to_string(1000 + index));
  struct Case {
    Json payload;
    std::size_t rows;
  };
  // An absent or null limit gives 50 rows, 0 gives none, 2 gives two, and -1 gives all 60.
  const std::vector<Case> cases = {{Json::object(), 50}, {{{"limit", nullptr}}, 50}, {{{"limit", 0}}, 0},
                                   {{{"limit", 2}}, 2},  {{{"limit", -1}}, 60}};
  for (const Case& test : cases) {
    const Json found = rollup(test.payload);
    EXPECT_EQ(found.at("rows").size(), test.rows) << test.payload.dump();
    EXPECT_EQ(found.at("blockedChapterCount"), test.rows) << test.payload.dump();
    // Every seeded issue is in p1, so any non-empty answer names exactly one project.
    EXPECT_EQ(found.at("projectCount"), test.rows == 0 ? 0 : 1) << test.payload.dump();
  }
  // A limit of 2 keeps the two newest: i59 (1059), then i58 (1058).
  EXPECT_EQ(ids(rollup({{"limit", 2}})), (std::vector<std::string>{"i59", "i58"}));
  EXPECT_EQ(refused("list_house_blocked_rollup", {{"limit", "ten"}}),
            "invalid args `limit` for command `list_house_blocked_rollup`: invalid type: string \"ten\", expected i64");
}

// Calls read_rollup_language_pair directly. A missing file, text that is not JSON, or a top-level
// array gives both defaults. A string value is trimmed, even down to "". A value that is not a
// string takes the default for that key only.
TEST(RollupLanguagePair, StringsAreTrimmedAndOtherTypesTakeTheDefaults) {
  struct Case {
    const char* content;  // nullptr: no project.json
    const char* from;
    const char* to;
  };
  const std::vector<Case> cases = {
      {nullptr, "English", "Burmese"},
      {"not json", "English", "Burmese"},
      {R"({"language_from": "Thai"})", "Thai", "Burmese"},
      {R"({"language_from": "   ", "language_to": " de "})", "", "de"},
      {R"({"language_from": 3, "language_to": null})", "English", "Burmese"},
      {R"(["language_from"])", "English", "Burmese"},
  };
  for (const Case& test : cases) {
    // A fresh folder for each case, so one case's project.json never leaks into the next.
    testing::TempDir folder;
    if (test.content != nullptr) testing::write_file(folder.path() / "project.json", test.content);
    const LanguagePair pair = read_rollup_language_pair(folder.path());
    EXPECT_EQ(pair.from, test.from) << (test.content ? test.content : "none");
    EXPECT_EQ(pair.to, test.to) << (test.content ? test.content : "none");
  }
}

}  // namespace blocked_rollup_test
}  // namespace talmosk::review_issues
