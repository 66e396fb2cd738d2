// The chat proposal commands over the pending-proposal store, through the
// command surface: references, single and bulk dismissals, the kind checks of
// the previews, promotions and confirmation, and the chapter save.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "chat/chat_ids.hpp"
#include "db/pending_proposals.hpp"
#include "db/review_issues.hpp"
#include "proposals/proposal_refs.hpp"
#include "support/command_surface_fixture.hpp"

namespace talmosk::testing {
namespace proposal_commands_test {

using core::Json;

// Four UUID-shaped ids that differ only in their last digit, one per stored proposal. Tests build
// sqlite:pending_proposals: references from them.
constexpr const char* kStyleId = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kChapterId = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kPromotedId = "aaaaaaaa-0000-4000-8000-000000000003";
constexpr const char* kWorldId = "aaaaaaaa-0000-4000-8000-000000000004";

// Every test starts with four proposals in project proj-p: pending style, chapter and world
// proposals, plus a style proposal that is already promoted.
class ChatProposalCommandsTest : public CommandSurfaceTest {
 protected:
  void SetUp() override {
    // Writing the project id into project.json ties the project path to proj-p, the id the rows
    // are saved under. Commands that receive only projectPath then act on these rows.
    write_file(project_ / "project.json", R"({"id":"proj-p"})");
    save(kStyleId, "style", "pending_human_promote");
    save(kChapterId, "chapter", "pending_human_promote");
    save(kPromotedId, "style", "promoted");
    save(kWorldId, "world", "pending_human_promote");
  }
  // Upserts a tier-1 proposal row whose payload always points at chapter c1 and whose summary is
  // the kind followed by the id. A failed ASSERT returns only from this helper, but the failure is
  // still recorded against the test.
  void save(const char* id, const char* kind, const char* status) {
    auto saved = db::upsert_pending_proposal(**db_, {{"id", id},
                                                    {"projectId", "proj-p"},
                                                    {"kind", kind},
                                                    {"tier", 1},
                                                    {"status", status},
                                                    {"summary", std::string(kind) + " " + id},
                                                    {"payload", {{"kind", kind}, {"chapterId", "c1"}}},
                                                    {"createdAt", "100"}});
    ASSERT_TRUE(saved) << saved.error();
  }
  // Dereferences the lookup directly, so it is only used with ids known to be stored.
  std::string status_of(const char* id) { return (*db::get_pending_proposal(**db_, id))["status"]; }
  Json path() const { return project_.path().string(); }

  TempDir project_;
};

TEST_F(ChatProposalCommandsTest, ReferencesAreCheckedBeforeAnyLookup) {
  // Upper-case hex and an id ending in F: the id passes the shape checks yet matches no stored
  // row.
  const std::string upper = "AAAAAAAA-0000-4000-8000-00000000000F";
  // Shape errors come before any lookup: a blank reference, a file path, a backslash, an empty id
  // after the prefix and non-hex letters. Surrounding whitespace is trimmed and the prefix
  // stripped. A string of 36 dashes passes the shape check and only fails in the database lookup.
  const std::pair<std::string, std::string> cases[] = {
      {" \n ", "Proposal ref is required."},
      {"proposals/chapter-1.json", "Proposal storageRef must be sqlite:pending_proposals:{id} or a proposal UUID."},
      {"aaaaaaaa\\0000-4000-8000-000000000001", "Proposal storageRef must be sqlite:pending_proposals:{id} or a proposal UUID."},
      {"sqlite:pending_proposals:", "Proposal id must be a UUID."},
      {"gggggggg-0000-4000-8000-000000000001", "Proposal id must be a UUID."},
      {" sqlite:pending_proposals:" + upper + " ", "Proposal not found: " + upper + " (Query returned no rows)"},
      {std::string(36, '-'), "Proposal not found: " + std::string(36, '-') + " (Query returned no rows)"},
  };
  for (const auto& [reference, error] : cases) {
    SCOPED_TRACE(reference);
    EXPECT_EQ(refused("chat_dismiss_chat_proposal_command", {{"projectPath", path()}, {"relativePath", reference}}),
              error);
  }
  EXPECT_EQ(*proposals::resolve_proposal_locator(std::string(" sqlite:pending_proposals:") + kStyleId), kStyleId);
}

TEST_F(ChatProposalCommandsTest, SingleDismissalIsIdempotent) {
  // The first dismissal uses the prefixed reference and the second uses the bare id; both reach
  // the same row, and the second reports idempotent.
  const Json first = ok("chat_dismiss_chat_proposal_command",
                        {{"projectPath", path()}, {"relativePath", std::string("sqlite:pending_proposals:") + kStyleId}});
  EXPECT_EQ(first["proposal"]["status"], "dismissed");
  EXPECT_FALSE(first["proposal"].contains("idempotent"));
  const Json again = ok("chat_dismiss_chat_proposal_command", {{"projectPath", path()}, {"relativePath", kStyleId}});
  EXPECT_EQ(again["proposal"]["idempotent"], true);
  // Dismissing an already promoted proposal leaves its status unchanged and reports the call as
  // idempotent.
  const Json promoted = ok("chat_dismiss_chat_proposal_command", {{"projectPath", path()}, {"relativePath", kPromotedId}});
  EXPECT_EQ(promoted["proposal"]["status"], "promoted");
  EXPECT_EQ(promoted["proposal"]["idempotent"], true);
  EXPECT_EQ(status_of(kPromotedId), "promoted");
}

TEST_F(ChatProposalCommandsTest, BulkDismissalsFollowTheirFilters) {
  // Three are listed because the promoted proposal is excluded. An empty kinds or chapterIds array
  // dismisses nothing.
  EXPECT_EQ(ok("chat_list_chat_proposals_command", {{"projectPath", path()}})["proposals"].size(), 3u);
  EXPECT_EQ(ok("chat_dismiss_all_pending_proposals_command", {{"projectPath", path()}, {"kinds", Json::array()}}),
            (Json{{"success", true}, {"dismissed", 0}, {"relativePaths", Json::array()}}));
  EXPECT_EQ(ok("chat_dismiss_chapter_proposals_command", {{"projectPath", path()}, {"chapterIds", Json::array()}})["dismissed"], 0);

  // With chapterIds absent, every pending chapter proposal is dismissed, and only the chapter
  // proposal is returned.
  const Json chapters = ok("chat_dismiss_chapter_proposals_command", {{"projectPath", path()}});
  EXPECT_EQ(chapters["relativePaths"], (Json::array({std::string("sqlite:pending_proposals:") + kChapterId})));
  EXPECT_EQ(status_of(kStyleId), "pending_human_promote");

  // The kinds filter "style" dismisses only the pending style row; the world proposal stays
  // pending and the promoted one keeps its status.
  const Json styles = ok("chat_dismiss_all_pending_proposals_command", {{"projectPath", path()}, {"kinds", {"style"}}});
  EXPECT_EQ(styles["dismissed"], 1);
  EXPECT_EQ(status_of(kStyleId), "dismissed");
  EXPECT_EQ(status_of(kWorldId), "pending_human_promote");
  EXPECT_EQ(status_of(kPromotedId), "promoted");
}

// A proposal's checks are findings recorded under its id as their run: once
// it is dismissed (alone or among others) they no longer stand open, while a
// finding of another run, or one already decided, keeps its state.
TEST_F(ChatProposalCommandsTest, DismissingAProposalRetiresItsOpenFindings) {
  // A second chapter proposal keeps a pending chapter proposal in place after kChapterId is
  // dismissed alone, so the bulk dismissal below still has one to act on.
  constexpr const char* kSecondChapterId = "aaaaaaaa-0000-4000-8000-000000000005";
  save(kSecondChapterId, "chapter", "pending_human_promote");
  // The run of a finding is the id of the proposal it checks. "other-run" uses an unrelated run to
  // show that other findings are left alone.
  const auto finding = [](const char* id, const char* run, const char* lifecycle) {
    return Json{{"id", id}, {"projectId", "proj-p"}, {"chapterId", "c1"}, {"runId", run},
                {"code", "H_OUT_CHAPTER_HEADING"}, {"severity", "warning"}, {"lifecycle", lifecycle}};
  };
  ASSERT_TRUE(db::upsert_review_issues(**db_, {finding("mine", kChapterId, "open"), finding("decided", kChapterId, "accepted"),
                                               finding("other-run", "run-elsewhere", "open"),
                                               finding("second", kSecondChapterId, "open")}));
  const auto lifecycles = [&] {
    std::map<std::string, std::string> out;
    const Json listed = ok("list_review_issues", {{"projectId", "proj-p"}});
    for (const Json& issue : listed["issues"]) out[issue["id"]] = issue["lifecycle"];
    return out;
  };

  // A single dismissal turns only that proposal's open finding stale; the accepted finding and the
  // findings of other runs keep their state.
  ok("chat_dismiss_chat_proposal_command", {{"projectPath", path()}, {"relativePath", kChapterId}});
  EXPECT_EQ(lifecycles(), (std::map<std::string, std::string>{
                              {"mine", "stale"}, {"decided", "accepted"}, {"other-run", "open"}, {"second", "open"}}));

  // The bulk chapter dismissal retires the second proposal's open finding the same way.
  ok("chat_dismiss_chapter_proposals_command", {{"projectPath", path()}});
  EXPECT_EQ(lifecycles().at("second"), "stale");
  EXPECT_EQ(lifecycles().at("other-run"), "open");
}

TEST_F(ChatProposalCommandsTest, OperationsCheckTheReferenceThenTheStoredKind) {
  // A reference to the world proposal, which has the wrong kind for every command below.
  const std::string ref = std::string("sqlite:pending_proposals:") + kWorldId;
  const std::pair<const char*, std::string> commands[] = {
      {"chat_preview_style_proposal_promote_command", "Proposal is not a style proposal."},
      {"chat_preview_metadata_proposal_promote_command", "Proposal is not a metadata proposal."},
      {"chat_promote_style_proposal_command", "Proposal is not a style proposal."},
      {"chat_promote_metadata_proposal_command", "Proposal is not a metadata proposal."},
      {"chat_confirm_chapter_proposal_applied_command", "Proposal is not a chapter proposal."},
  };
  for (const auto& [command, refusal] : commands) {
    SCOPED_TRACE(command);
    // A file-path reference is refused by its shape before the stored kind is read.
    EXPECT_EQ(refused(command, {{"projectPath", path()}, {"relativePath", "proposals/x.json"}}),
              "Proposal storageRef must be sqlite:pending_proposals:{id} or a proposal UUID.");
    EXPECT_EQ(refused(command, {{"projectPath", path()}, {"relativePath", ref}}), refusal);
  }
  // Each refusal left the world proposal pending, so none of the five commands changed it.
  EXPECT_EQ(status_of(kWorldId), "pending_human_promote");
}

TEST_F(ChatProposalCommandsTest, ChapterSaveStoresWhatItIsGivenAndRefusesBadArguments) {
  const std::string command = "chat_save_chapter_proposal_command";
  const std::string id = "aaaaaaaa-0000-4000-8000-0000000000c5";
  // The surrounding spaces on proposalId and compareDraft check that both are trimmed before
  // storage; the other keys are optional extras stored as given.
  const Json accepted = {{"projectPath", path()},
                         {"proposalId", " " + id + " "},
                         {"chapterId", "c1"},
                         {"sourceText", "Il pleut."},
                         {"suggestedText", "It rains."},
                         {"rationale", "Assistant tense"},
                         {"threadId", "t1"},
                         {"compareDraft", "  It is raining.  "},
                         {"productionTask", "revise"},
                         {"harnessBlocked", false},
                         {"qualityState", "clean"},
                         {"harnessWarningCount", 2},
                         {"reviseOrigin", "context_consult"},
                         {"sectionScope", {{"paragraphIndex", 0}}},
                         {"designSessionId", "ds1"},
                         {"designNotes", Json::array({1, "a", nullptr})}};
  const Json saved = ok(command, accepted);
  EXPECT_EQ(saved["success"], true);
  EXPECT_EQ(saved["proposalSaveRetried"], false);
  EXPECT_EQ(saved["result"]["id"], id);
  EXPECT_EQ(saved["result"]["status"], "pending_human_promote");
  const Json row = *db::get_pending_proposal(**db_, id);
  EXPECT_EQ(row["projectId"], "proj-p");
  // The chapter save stores the row as tier 2, unlike the tier-1 rows saved by the fixture.
  EXPECT_EQ(row["tier"], 2);
  EXPECT_EQ(row["createdAt"], kPinnedTime);
  EXPECT_EQ(row["payload"]["compareDraft"], "It is raining.");
  EXPECT_EQ(row["payload"]["sectionScope"], (Json{{"paragraphIndex", 0}}));  // given, so nothing derived
  EXPECT_FALSE(row["payload"].contains("sectionalSuggestedText"));
  // The stored sourceHash is 64 characters long.
  EXPECT_EQ(row["payload"]["sourceHash"].get<std::string>().size(), 64u);

  // Builds the expected refusal: the offending key, the command, then the reason.
  const auto invalid = [&](const std::string& key, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
  };
  // Each of the five required keys, removed on its own, gives a missing-key refusal that names
  // that key.
  for (const char* key : {"projectPath", "chapterId", "sourceText", "suggestedText", "rationale"}) {
    Json without = accepted;
    without.erase(key);
    EXPECT_EQ(refused(command, without), invalid(key, "command " + command + " missing required key " + key));
  }
  // Each row sets one key to a wrong type. The reason names what was received and what was
  // expected, for example a fractional 2.5 where harnessWarningCount needs an integer.
  const std::tuple<std::string, Json, std::string> wrong_types[] = {
      {"designNotes", "x", R"(invalid type: string "x", expected a sequence)"},
      {"harnessBlocked", "yes", R"(invalid type: string "yes", expected a boolean)"},
      {"harnessWarningCount", 2.5, "invalid type: floating point `2.5`, expected i64"},
      {"suggestedText", nullptr, "invalid type: null, expected a string"},
      {"threadId", 3, "invalid type: integer `3`, expected a string"},
  };
  for (const auto& [key, value, reason] : wrong_types) {
    Json payload = accepted;
    payload[key] = value;
    EXPECT_EQ(refused(command, payload), invalid(key, reason));
  }
}

TEST(ChatProposalHelpers, SegmentsAndParagraphIndexes) {
  // The length limit is 160 inclusive: 161 characters fail and 157 letters plus "._-" pass.
  // Spaces, slashes, "." and ".." are refused, while a plain name such as chat-thread-1.md passes.
  const std::pair<std::string, bool> segments[] = {
      {"", false}, {std::string(161, 'a'), false}, {"a b", false}, {"a/b", false}, {".", false}, {"..", false},
      {std::string(157, 'a') + "._-", true}, {"chat-thread-1.md", true}};
  for (const auto& [value, passes] : segments) {
    const auto checked = chat::validate_safe_filename_segment(value, "Memo filename");
    EXPECT_EQ(checked.has_value(), passes) << value;
    if (!passes) {
      EXPECT_EQ(checked.error(), "Memo filename must be a safe filename segment.");
    }
  }
  // Only integer paragraphIndex values are collected, negatives included and in order. Fractional,
  // missing and string values are skipped, so the result is {3, -1}.
  const Json elements = Json::parse(R"([{"paragraphIndex":3},{"paragraphIndex":-1},{"paragraphIndex":2.5},{},{"paragraphIndex":"4"}])");
  EXPECT_EQ(proposals::collect_paragraph_indexes(elements), (std::vector<std::int64_t>{3, -1}));
}

}  // namespace proposal_commands_test
}  // namespace talmosk::testing
