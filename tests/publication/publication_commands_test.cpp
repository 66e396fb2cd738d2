// The publishing destination catalog under the environment filter, and the
// admin token status, driven through the command surface.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/publication.hpp"
#include "support/command_surface_fixture.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::testing {
namespace publication_commands_test {

using core::Json;

// The full catalog in catalog order, which every answer must follow.
const std::vector<std::string> kAllIds = {"export-fpub-local",     "tal-mosk-admin",    "static-site-export",
                                          "export-markdown-local", "export-epub-local", "export-docx-local",
                                          "export-reader-json-local"};

class PublicationCommands : public CommandSurfaceTest {
 protected:
  // Sets the filter variable for one list call, with nullopt leaving it unset. It returns the
  // answered ids in their order, and the variable's scope ends on return.
  std::vector<std::string> ids_with(std::optional<std::string> filter) {
    ScopedEnv env{"TAL_MOSK_PUBLISH_DESTINATIONS", std::move(filter)};
    const Json answer = ok("list_publishing_destinations");
    EXPECT_EQ(answer.at("ok"), true);
    std::vector<std::string> ids;
    for (const Json& entry : answer.at("destinations")) ids.push_back(entry.at("id").get<std::string>());
    return ids;
  }
};

TEST_F(PublicationCommands, TheFilterEnablesCatalogEntriesInCatalogOrder) {
  struct Case {
    std::optional<std::string> value;
    std::vector<std::string> ids;
  };
  // Unset, empty, whitespace-only (including an ideographic space) and comma-only values enable
  // every entry. Entries are trimmed and answered in catalog order, so tal-mosk-admin comes before
  // export-epub-local even though it is named second. Duplicates appear once, matching is
  // case-sensitive, unknown ids are ignored, and a filter naming only unknown ids yields an empty
  // list, not the full catalog.
  const std::vector<Case> cases = {
      {std::nullopt, kAllIds},
      {"", kAllIds},
      {" \t\n\xE3\x80\x80", kAllIds},  // ends in an ideographic space
      {" , ,, ", kAllIds},
      {" export-epub-local , tal-mosk-admin ", {"tal-mosk-admin", "export-epub-local"}},
      {"export-epub-local,export-epub-local", {"export-epub-local"}},
      {"EXPORT-EPUB-LOCAL", {}},
      {"kindle", {}},
      {"kindle, export-docx-local", {"export-docx-local"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids_with(c.value), c.ids) << c.value.value_or("<unset>");
}

TEST_F(PublicationCommands, EntriesCarryExactlyTheirFourFields) {
  ScopedEnv env{"TAL_MOSK_PUBLISH_DESTINATIONS", "tal-mosk-admin"};
  // The entry must equal this object exactly, so any added field fails the test.
  EXPECT_EQ(ok("list_publishing_destinations"),
            (Json{{"ok", true},
                  {"destinations",
                   {{{"id", "tal-mosk-admin"},
                     {"label", "Tal Mosk Admin handoff"},
                     {"description", "Probe and import staged publication packages into Tal Mosk Admin."},
                     {"capabilities", {"local_package", "admin_handoff"}}}}}}));
}

// Two consecutive calls with different values must answer differently, so the variable is read on
// each call.
TEST_F(PublicationCommands, AChangedVariableChangesTheNextAnswer) {
  EXPECT_EQ(ids_with("export-docx-local"), std::vector<std::string>{"export-docx-local"});
  EXPECT_EQ(ids_with("export-fpub-local"), std::vector<std::string>{"export-fpub-local"});
}

TEST_F(PublicationCommands, TokenStatusAnswersWhetherTheTokenReadsNeverItsText) {
  // With no secret, the answer is configured false, not an error.
  EXPECT_EQ(ok("admin_publication_token_configured_command"), (Json{{"configured", false}, {"success", true}}));
  // An empty stored token still counts as configured.
  plant_secret("admin-publication:default", "");
  EXPECT_EQ(ok("admin_publication_token_configured_command"), (Json{{"configured", true}, {"success", true}}));
  plant_secret("admin-publication:default", "tok-secret");
  EXPECT_EQ(ok("admin_publication_token_configured_command").dump().find("tok-secret"), std::string::npos);
  // A failing credential read reports configured false with success true, not a refusal.
  store_.fail_reads("keyring is locked");
  EXPECT_EQ(ok("admin_publication_token_configured_command"), (Json{{"configured", false}, {"success", true}}));
}

TEST_F(PublicationCommands, StoreCommandsAnswerUnderTheProjectIdOfTheFolder) {
  TempDir project;
  // The project id carries surrounding spaces, and records are expected under the trimmed
  // "proj-7".
  write_file(project / "project.json", R"({"id": "  proj-7  "})");
  const std::string path = project.path().string();
  // A fresh folder answers a null record, a null snapshot and an empty mappings array.
  EXPECT_EQ(ok("get_publication_handoff_status_command", {{"projectPath", path}}),
            (Json{{"success", true}, {"record", nullptr}}));
  EXPECT_EQ(ok("get_publication_target_snapshot_command", {{"projectPath", path}}),
            (Json{{"success", true}, {"snapshot", nullptr}, {"mappings", Json::array()}}));

  const Json saved = ok("save_publication_chapter_mappings_command",
                        {{"projectPath", path},
                         {"novelId", "n1"},
                         {"snapshotFetchedAt", "42"},
                         {"mappings", {{{"studioChapterId", "c1"}, {"adminChapterId", "a1"}}}}});
  // The saved mapping is filled out with novelId from the request, source "manual" when none is
  // given, confirmedAt at kPinnedTime, and snapshotFetchedAt as sent.
  EXPECT_EQ(saved, (Json{{"success", true},
                         {"mappings",
                          {{{"studioChapterId", "c1"}, {"adminChapterId", "a1"}, {"novelId", "n1"}, {"source", "manual"},
                            {"confirmedAt", kPinnedTime}, {"snapshotFetchedAt", "42"}}}}}));
  // Stored under the trimmed id of project.json, read back by the next command.
  auto listed = db::list_publication_chapter_mappings(**db_, "proj-7");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_EQ(ok("get_publication_target_snapshot_command", {{"projectPath", path}})["mappings"], saved["mappings"]);

  // With project.json unreadable, the status command refuses. A save without snapshotFetchedAt
  // names that field in its error.
  write_file(project / "project.json", "{broken");
  EXPECT_FALSE(refused("get_publication_handoff_status_command", {{"projectPath", path}}).empty());
  EXPECT_NE(refused("save_publication_chapter_mappings_command", {{"projectPath", path}, {"novelId", "n1"}})
                .find("snapshotFetchedAt"),
            std::string::npos);
}

TEST_F(PublicationCommands, AlignmentAnswersRowsAndWarningsWithSuccess) {
  const Json answer = ok("compute_publication_chapter_alignment_command",
                         {{"studioChapters", {{{"id", "s1"}, {"title", "One"}}}},
                          {"adminChapters", {{{"adminChapterId", "a1"}, {"title", "Chapter 1"}}}},
                          {"targetNovelId", "n1"}});
  EXPECT_EQ(answer["success"], true);
  // The studio title "One" and the admin title "Chapter 1" differ, yet the single pair is matched
  // with no warnings.
  EXPECT_EQ(answer["rows"][0]["status"], "matched");
  EXPECT_EQ(answer["warnings"], Json::array());
  // A request with studio chapters but no adminChapters is refused.
  EXPECT_FALSE(refused("compute_publication_chapter_alignment_command", {{"studioChapters", Json::array()}}).empty());
}

}  // namespace publication_commands_test
}  // namespace talmosk::testing
