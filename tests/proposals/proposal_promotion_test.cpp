// Chapter proposals from chat to the editor's accept, and the promotion
// sessions step by step, through the command surface.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/hash.hpp"
#include "db/pending_proposals.hpp"
#include "proposals/chapter_proposal_save.hpp"
#include "proposals/proposal_graph.hpp"
#include "support/command_surface_fixture.hpp"

namespace talmosk::testing {
namespace proposal_promotion_test {

using core::Json;

// The source text the chapter proposal is saved against. A candidate built with this text previews
// with sourceHashMatches true, and any other text previews false.
constexpr const char* kSource = "Il pleut.\n\nIl fait froid.";
constexpr const char* kChapterProposalId = "bbbbbbbb-0000-4000-8000-000000000001";

class ProposalPromotionTest : public CommandSurfaceTest {
 protected:
  // Only project.json with id proj-c is written here; db_ and kPinnedTime come from the
  // command-surface fixture.
  void SetUp() override { write_file(project_ / "project.json", R"({"id":"proj-c"})"); }
  Json path() const { return project_.path().string(); }
  // A proposal stored in the database is addressed by this sqlite:pending_proposals:<id> reference
  // wherever a relative path is asked for.
  std::string ref() const { return std::string("sqlite:pending_proposals:") + kChapterProposalId; }
  std::string status() { return (*db::get_pending_proposal(**db_, kChapterProposalId))["status"]; }
  // Saves the chapter proposal through chat with an English suggestion for kSource; afterwards
  // status() reads pending_human_promote.
  void save_chapter() {
    ok("chat_save_chapter_proposal_command", {{"projectPath", path()},
                                              {"proposalId", kChapterProposalId},
                                              {"chapterId", "c1"},
                                              {"sourceText", kSource},
                                              {"suggestedText", "It rains.\n\nIt is cold."},
                                              {"rationale", "Assistant draft"}});
  }
  Json candidate(const std::string& source) {
    return Json{{"projectPath", path()},  {"relativePath", ref()},   {"chapterId", "c1"},
                {"sourceText", source},   {"currentTranslated", ""}, {"settings", nullptr},
                {"style", "literary"},    {"customStyle", ""},       {"languageFrom", "French"},
                {"languageTo", "English"}};
  }
  // The base accept payload; update lets extra add keys or replace these three.
  Json accept(const Json& extra) {
    Json payload{{"projectId", "proj-c"}, {"projectPath", path()}, {"proposalRelativePath", ref()}};
    payload.update(extra);
    return payload;
  }
  // Returns the lines of the accept-edit signal log, or none when the file does not exist. Text
  // after the last newline is not returned.
  std::vector<std::string> signal_lines() const {
    const auto log = project_ / ".tal-mosk/accept-edit-signals.jsonl";
    std::vector<std::string> lines;
    if (!std::filesystem::exists(log)) return lines;
    const std::string text = read_file(log);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  TempDir project_;
};

TEST_F(ProposalPromotionTest, ChapterTextFromChatIsBlockedWhenStaleThenAcceptedOnce) {
  save_chapter();
  const Json opened = ok("chat_prepare_chapter_proposal_candidate_command", candidate(kSource));
  EXPECT_EQ(opened["result"]["preview"]["sourceHashMatches"], true);
  EXPECT_EQ(opened["result"]["candidate"]["text"], "It rains.\n\nIt is cold.");
  EXPECT_EQ(ok("chat_prepare_chapter_proposal_candidate_command", candidate("Il neige."))["result"]["preview"]
                ["sourceHashMatches"],
            false);

  // The blocking reason is trimmed before it is matched against the stale-chapter message. That
  // match blocks the accept, keeps the proposal pending and writes no signal.
  const Json blocked = ok("complete_chapter_proposal_accept_command",
                          accept({{"blockingReason", "  " + std::string(proposals::kStaleChapterMessage) + " "}}));
  EXPECT_EQ(blocked["result"]["ok"], false);
  EXPECT_EQ(blocked["result"]["sourceDriftBlocked"], true);
  EXPECT_EQ(blocked["result"]["acceptBlock"], proposals::kStaleChapterMessage);
  EXPECT_EQ(blocked["result"]["state"]["status"], "blocked");
  EXPECT_EQ(status(), "pending_human_promote");
  EXPECT_TRUE(signal_lines().empty());

  const Json edit{{"schemaVersion", 1}, {"humanVerdict", "edit"}, {"acceptedText", "It rains.\n\nIt's cold."}};
  // An edit verdict completes the session named after the proposal id and promotes the proposal
  // with no applyResult. It also logs the edit as one compact JSON line.
  const Json accepted = ok("complete_chapter_proposal_accept_command",
                           accept({{"acceptEdit", edit}, {"reason", "Accepted chapter candidate"}}));
  EXPECT_EQ(accepted["result"]["ok"], true);
  EXPECT_EQ(accepted["result"]["state"]["status"], "completed");
  EXPECT_EQ(accepted["result"]["state"]["session_id"], std::string("proposal-promotion-") + kChapterProposalId);
  EXPECT_EQ(accepted["result"]["applyResult"], nullptr);
  EXPECT_EQ(status(), "promoted");
  EXPECT_EQ(signal_lines(), (std::vector<std::string>{core::to_compact_json(edit)}));

  // Once the proposal is promoted, no candidate can be prepared from it.
  EXPECT_EQ(refused("chat_prepare_chapter_proposal_candidate_command", candidate(kSource)),
            "Proposal was already promoted.");
  // The confirm command on a promoted proposal is idempotent; a null signal writes nothing.
  const Json again = ok("chat_confirm_chapter_proposal_applied_command",
                        {{"projectPath", path()}, {"relativePath", kChapterProposalId}, {"acceptEdit", nullptr}});
  // The bare id reaches the same stored proposal, and the reply gives its sqlite reference.
  EXPECT_EQ(again["result"], (Json{{"ok", true}, {"relativePath", ref()}, {"idempotent", true}}));
  EXPECT_EQ(signal_lines().size(), 1u);
}

// The stored legacyRelativePath is checked against the project folder before anything changes, and
// a refused path leaves the status pending.
TEST_F(ProposalPromotionTest, LegacyFilesAreReachedOnlyInsideTheProject) {
  save_chapter();
  write_file(project_ / "proposals/c1.json", R"({"status":"pending_human_promote","x":1})");
  const auto set_legacy = [&](const char* legacy) {
    Json stored = *db::get_pending_proposal(**db_, kChapterProposalId);
    stored["legacyRelativePath"] = legacy;
    ASSERT_TRUE(db::upsert_pending_proposal(**db_, stored));
  };
  set_legacy("proposals/../../x.json");
  EXPECT_EQ(refused("chat_confirm_chapter_proposal_applied_command", {{"projectPath", path()}, {"relativePath", ref()}}),
            "relative path escapes project folder");
  EXPECT_EQ(status(), "pending_human_promote");

  // Backslashes are read as separators, and the reply gives the forward-slash form. A blank reason
  // falls back to the editor text. The legacy file keeps its other keys while gaining the
  // promotion fields.
  set_legacy("proposals\\c1.json");
  const Json confirmed = ok("chat_confirm_chapter_proposal_applied_command",
                            {{"projectPath", path()}, {"relativePath", ref()}, {"reason", "  "}});
  EXPECT_EQ(confirmed["result"], (Json{{"ok", true}, {"relativePath", "proposals/c1.json"}}));
  EXPECT_EQ(Json::parse(read_file(project_ / "proposals/c1.json")),
            (Json{{"status", "promoted"}, {"x", 1}, {"promotedAt", kPinnedTime},
                  {"promoteReason", "Accepted chapter candidate in editor"}}));
  // Without acceptEdit, no signal log is created.
  EXPECT_FALSE(std::filesystem::exists(project_ / ".tal-mosk/accept-edit-signals.jsonl"));
}

TEST_F(ProposalPromotionTest, SessionsStepByStep) {
  // An unknown promotion kind is accepted at start; it is refused only when accept tries to apply,
  // after the path check.
  const Json started = ok("start_proposal_promotion_command",
                          {{"projectId", "p"}, {"proposalId", "x"}, {"promotionKind", "nonsense"}});
  const Json& reply = started["result"];
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["awaitingHumanGate"], true);
  EXPECT_EQ(reply["awaitingApply"], false);
  EXPECT_EQ(reply["acceptBlock"], nullptr);
  EXPECT_EQ(reply["state"]["current_node"], "verify_human_gate");
  // The started state serialises with eleven keys and waits at the human gate.
  EXPECT_EQ(reply["state"].size(), 11u);
  const Json state = reply["state"];

  const auto resume = [&](const Json& from, const std::string& action) {
    return ok("resume_proposal_promotion_command", {{"state", from}, {"action", action}})["result"];
  };
  // Accept needs project_path in the state before it looks at the kind, so the first refusal names
  // the path.
  EXPECT_EQ(refused("resume_proposal_promotion_command", {{"state", state}, {"action", "accept"}}),
            "projectPath is required to apply proposal promotion.");
  Json with_path = state;
  with_path["project_path"] = path();
  with_path["proposal_relative_path"] = ref();
  EXPECT_EQ(refused("resume_proposal_promotion_command", {{"state", with_path}, {"action", "accept"}}),
            "Unsupported proposal promotion kind: nonsense");

  // Dismiss and keep_current complete the session without moving the node; cancel cancels it.
  const Json dismissed = resume(state, "dismiss");
  EXPECT_EQ(dismissed["state"]["status"], "completed");
  EXPECT_EQ(dismissed["awaitingHumanGate"], false);
  EXPECT_EQ(dismissed["state"]["current_node"], "verify_human_gate");
  EXPECT_EQ(resume(state, "keep_current")["state"]["status"], "completed");
  EXPECT_EQ(resume(state, "cancel")["state"]["status"], "cancelled");

  // Retry from a blocked state runs again at the same node, with the drift flag cleared.
  Json blocked = state;
  blocked["status"] = "blocked";
  blocked["source_drift_detected"] = true;
  const Json retried = resume(blocked, "retry");
  EXPECT_EQ(retried["state"]["status"], "running");
  EXPECT_EQ(retried["state"]["current_node"], "verify_human_gate");
  EXPECT_EQ(retried["state"]["source_drift_detected"], false);

  // Abort cancels even a completed session, and its reply has no nativeProposalPromotionEnabled
  // flag. Retrying a cancelled session leaves it cancelled but moves the node back to
  // resolve_promotion_goal.
  const Json aborted = ok("abort_proposal_promotion_command", {{"state", dismissed["state"]}});
  EXPECT_FALSE(aborted.contains("nativeProposalPromotionEnabled"));
  EXPECT_EQ(aborted["result"]["state"]["status"], "cancelled");
  EXPECT_EQ(aborted["result"]["ok"], true);
  const Json reopened = resume(aborted["result"]["state"], "retry");
  EXPECT_EQ(reopened["state"]["status"], "cancelled");
  EXPECT_EQ(reopened["state"]["current_node"], "resolve_promotion_goal");

  // Action names are case-sensitive. The state is read before the action, so an empty state
  // reports the missing session_id instead.
  EXPECT_EQ(refused("resume_proposal_promotion_command", {{"state", state}, {"action", "Accept"}}),
            "unknown proposal resume action: Accept");
  EXPECT_EQ(refused("resume_proposal_promotion_command", {{"state", Json::object()}, {"action", "Accept"}}),
            "invalid proposal state: missing field `session_id`");
}

// Abort serves here only as a way to run the state reader and see its errors.
TEST_F(ProposalPromotionTest, StateReaderTexts) {
  Json state = ok("start_proposal_promotion_command",
                  {{"projectId", "p"}, {"proposalId", "x"}, {"promotionKind", "style"}})["result"]["state"];
  const auto read_error = [&](const Json& value) {
    return refused("abort_proposal_promotion_command", {{"state", value}});
  };
  Json bad_status = state;
  bad_status["status"] = "done";
  Json bad_flag = state;
  bad_flag["apply_confirmed"] = nullptr;
  Json bad_node = state;
  bad_node["current_node"] = "apply";
  // A non-object, a null flag and a too-short array each give a typed message; the array form
  // expects every field in order.
  const std::pair<Json, std::string> cases[] = {
      {Json("x"), "invalid proposal state: invalid type: string \"x\", expected struct ProposalGraphState"},
      {bad_flag, "invalid proposal state: invalid type: null, expected a boolean"},
      {Json::array({"s"}), "invalid proposal state: invalid length 1, expected struct ProposalGraphState with 18 elements"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(read_error(value), text);
  // Unknown status and node names are checked by prefix, since the message goes on past the
  // variant name.
  EXPECT_EQ(read_error(bad_status).rfind("invalid proposal state: unknown variant `done`", 0), 0u);
  EXPECT_EQ(read_error(bad_node).rfind("invalid proposal state: unknown variant `apply`", 0), 0u);

  // The single-key object form of an enumeration reads; unknown keys are dropped.
  Json object_form = state;
  // The status may be given as a one-key object naming the variant. Here completed is read, and
  // then the abort cancels it.
  object_form["status"] = Json{{"completed", nullptr}};
  object_form["extra"] = 1;
  const Json read = ok("abort_proposal_promotion_command", {{"state", object_form}})["result"]["state"];
  EXPECT_FALSE(read.contains("extra"));
  EXPECT_EQ(read["status"], "cancelled");
}

// The scope covers the noted paragraphs with one more on each side, clamped to the text. The
// section is those paragraphs joined again.
TEST(SectionScope, DerivedFromTheNotesParagraphIndexes) {
  const auto notes = [](std::vector<Json> indexes) {
    std::vector<Json> out;
    for (Json& index : indexes) out.push_back(Json{{"paragraphIndex", std::move(index)}});
    return out;
  };
  std::string ten;
  // Ten paragraphs, p0 to p9, joined by blank lines.
  for (int i = 0; i < 10; ++i) ten += (i ? "\n\n" : "") + std::string("p") + std::to_string(i);
  struct Case {
    std::vector<Json> indexes;
    std::optional<std::string> draft;
    std::string text;
    std::optional<std::pair<std::int64_t, std::int64_t>> scope;
    std::optional<std::string> section;
  };
  // Notes 4 and 6 widen to 3..7, and 0 and 12 clamp to 0..9, which returns the whole text. A blank
  // text gives a scope without a section, and non-integer indexes give no scope at all.
  const Case cases[] = {
      {{4, 6}, std::nullopt, ten, {{3, 7}}, "p3\n\np4\n\np5\n\np6\n\np7"},
      {{0, 12}, std::nullopt, ten, {{0, 9}}, ten},
      {{5}, "a\n\nb\n\nc", "q0\n\nq1\n\nq2\n\nq3\n\nq4\n\nq5\n\nq6\n\nq7", {{4, 2}}, "q4"},
      {{-3}, std::nullopt, "a\n\nb\n\nc\n\nd\n\ne", {{0, -2}}, "a\n\nb\n\nc\n\nd\n\ne"},
      {{1}, std::nullopt, "  \n\n ", {{0, 2}}, std::nullopt},
      {{"3", 2.5}, std::nullopt, ten, std::nullopt, std::nullopt},
      {{2}, std::nullopt, "one\ntwo\r\n\r\nthree", {{1, 0}}, "one\ntwo\r\n\r\nthree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto derived = proposals::derive_section_scope(notes(c.indexes), c.draft, c.text);
    // Presence must match before the scope fields are compared.
    ASSERT_EQ(derived.has_value(), c.scope.has_value());
    if (!derived) continue;
    EXPECT_EQ(derived->scope, (Json{{"startParagraphIndex", c.scope->first}, {"endParagraphIndex", c.scope->second}}));
    EXPECT_EQ(derived->sectional_text, c.section);
  }
}

}  // namespace proposal_promotion_test
}  // namespace talmosk::testing
