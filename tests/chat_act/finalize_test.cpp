// The chapter revise finalize on a real project folder and app.db: its
// refusals, the stored proposal, the base text it revises, the reprompt
// round, the chapter number and title fallbacks, and a save whose upsert had
// to be retried.
#include "chat_act/chapter_revise_finalize.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat_act/chapter_revise_capture.hpp"
#include "chat_act/chat_act_fixture.hpp"
#include "chat_act/context_revise_review.hpp"
#include "core/hash.hpp"
#include "db/pending_proposals.hpp"
#include "proposals/chapter_proposal_save.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::chat_act {
namespace finalize_test {

using core::Json;

// Flattens each trace milestone to "status/detail", using "" for a missing member, so the
// milestone sequence can be compared in one check.
std::vector<std::string> milestone_texts(const Json& state) {
  std::vector<std::string> texts;
  for (const Json& milestone : state["trace"]["nodeMilestones"]) {
    texts.push_back(milestone.value("status", "") + "/" + milestone.value("detail", ""));
  }
  return texts;
}

// Each test gets a fresh project folder from the fixture and its own test database.
class Finalize : public ::testing::Test {
 protected:
  void SetUp() override { fixture::write_project(project_.path()); }

  // The design-goal state is rebuilt from the request on every call. prior is the earlier compile
  // a reprompt builds on, and no_reprompt turns a missing block into a failed act.
  core::Result<ChatActFinalizeOutcome> run(const Json& request, const Json& output,
                                           std::optional<Json> prior = std::nullopt, bool no_reprompt = false) {
    return finalize_chat_act(**db_, fixture::design_goal_state(request), output, no_reprompt, prior);
  }
  Json request(Json targets = {"ch1"}) const { return fixture::revise_request(project_.path(), std::move(targets)); }
  // Saves a waiting proposal for project p1 with the given creation time, used to feed the
  // base-text fallback.
  void pend(const std::string& id, const std::string& chapter, const std::string& text, const std::string& at) {
    proposals::ChapterProposalInboxRecord record;
    record.proposal_id = id;
    record.project_id = "p1";
    record.chapter_id = chapter;
    record.source_text = "Second source.";
    record.suggested_text = text;
    record.rationale = "Editor draft";
    auto saved = proposals::save_chapter_proposal_to_inbox(**db_, record, at);
    ASSERT_TRUE(saved) << saved.error();
  }

  talmosk::testing::TempDir project_;
  std::unique_ptr<talmosk::testing::TestDb> db_ = talmosk::testing::open_test_db();
};

TEST_F(Finalize, RefusalsComeInOrderWithTheirTexts) {
  // Passing a discarded Json removes the key instead of setting it.
  const auto changed = [&](const char* key, Json value) {
    Json r = request();
    if (value.is_discarded()) {
      r.erase(key);
    } else {
      r[key] = std::move(value);
    }
    return r;
  };
  // Without useChatRevise, a "translate" task is not a revise, so finalize refuses it first.
  Json translate = request();
  translate.erase("useChatRevise");
  translate["task"] = "translate";
  const Json block = fixture::provider_output(fixture::reply_with_block());
  struct Case {
    const char* name;
    Json request;
    Json output;
    std::string error;
  };
  // Each case breaks one thing in an otherwise valid request, and the errors are checked in list
  // order. A blank path fails even though projectId is missing too. An aborted reply is refused
  // although its block is valid. A reply with no block and no prior compile errors instead of
  // reprompting.
  const std::vector<Case> cases{
      {"a translation request", translate, block, "Design session is not awaiting chat act finalize."},
      {"blank project path, project id not looked at",
       [&] {
         Json r = changed("projectPath", "  ");
         r.erase("projectId");
         return r;
       }(),
       block, "chat act request missing projectPath."},
      {"thread id not a string", changed("threadId", 5), block, "chat act request missing threadId."},
      {"no settings", changed("settings", Json(Json::value_t::discarded)), block, "chat act request missing settings."},
      {"no string target", changed("targetChapterIds", Json::array({1, nullptr})), block,
       "No target chapters for context revise."},
      {"aborted with a valid block", request(), Json{{"text", fixture::reply_with_block()}, {"aborted", true}},
       "Context revise cancelled."},
      {"a relative project path", changed("projectPath", "relative/p1"), block, "project path is not absolute"},
      {"unknown chapter", changed("targetChapterIds", Json::array({"nope"})), block,
       "No chapters matched the requested ids."},
      {"no block and no prior compile", request(), fixture::provider_output("No block."),
       "Chat act reprompt missing compile messages."},
  };
  for (const Case& row : cases) {
    auto outcome = run(row.request, row.output);
    ASSERT_FALSE(outcome) << row.name;
    EXPECT_EQ(outcome.error(), row.error) << row.name;
  }
  translate["useChatRevise"] = true;
  // The same translate request passes once useChatRevise is set.
  EXPECT_TRUE(run(translate, block)) << "useChatRevise true makes a translate task a revise";
}

TEST_F(Finalize, ACapturedRevisionIsReviewedAndStoredForTheTargetChapter) {
  // A number and two ids: the first id is revised; the block names another chapter.
  const Json output = {{"text", fixture::reply_with_block("ch2")}, {"metadata", {{"otelTraceId", "  trace-1 "}}}};
  // The non-string 3 is skipped and the first string id, ch1, is revised, even though the reply's
  // block names ch2.
  Json with_key = request(Json::array({3, "ch1", "ch2"}));
  with_key["settings"]["apiKey"] = "sk-planted-in-settings";
  auto outcome = run(with_key, output);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->kind, ChatActFinalizeOutcome::Kind::done);
  const Json& state = outcome->state;
  // The trace id from the provider metadata is stored trimmed.
  EXPECT_EQ(state["trace"]["otelTraceId"], "trace-1");
  EXPECT_EQ(milestone_texts(state), (std::vector<std::string>{"started/", "completed/chat-act-revise-finalized"}));
  const Json& act = state["act"];
  EXPECT_EQ(act["ok"], true);
  EXPECT_EQ(act["translation"], fixture::kRevised);
  EXPECT_EQ(act["targetChapterId"], "ch1");
  EXPECT_EQ(act["assistantSummary"], "\xE2\x80\x9COne\xE2\x80\x9D: chapter proposal saved for editor preview.");
  // The proposal is addressed by the trace run id, the same id used below to read the stored row.
  EXPECT_EQ(act["proposalRelativePath"], std::string("sqlite:pending_proposals:") + fixture::kRunId);
  EXPECT_TRUE(act["debug"]["revision"].is_object());
  EXPECT_TRUE(act["qualityState"].is_string());
  EXPECT_FALSE(act.contains("error"));

  auto row = db::get_pending_proposal(**db_, fixture::kRunId);
  ASSERT_TRUE(row) << row.error();
  const std::string stored = row->dump();
  EXPECT_EQ((*row)["chapterId"], "ch1");
  EXPECT_EQ((*row)["pipelineSource"], "Assistant");
  EXPECT_NE(stored.find("Assistant context revise: Quieter tone."), std::string::npos) << stored;
  // The chapter's previous translation is kept as the compare draft, and the source's SHA-256 hex
  // is stored alongside it.
  EXPECT_NE(stored.find(std::string("\"compareDraft\":") + Json(fixture::kTranslation).dump()), std::string::npos);
  EXPECT_NE(stored.find("\"reviseOrigin\":\"context_consult\""), std::string::npos);
  EXPECT_NE(stored.find("\"productionTask\":\"revise\""), std::string::npos);
  EXPECT_NE(stored.find(core::sha256_hex(fixture::kSource)), std::string::npos);
  // Neither the planted key nor the "literary" style from settings appears in the stored row.
  EXPECT_EQ(stored.find("sk-planted-in-settings"), std::string::npos) << "the request's settings reach no proposal row";
  EXPECT_EQ(stored.find("literary"), std::string::npos);
}

TEST_F(Finalize, BaseTextIsTheTranslationElseTheNewestWaitingProposal) {
  // ch2 has a blank translation and no proposal yet.
  auto none = run(request({"ch2"}), fixture::provider_output(fixture::reply_with_block("ch2")));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->state["act"],
            (Json{{"ok", false}, {"error", "Chapter has no saved translation or pending proposal to revise."}}));
  EXPECT_EQ(milestone_texts(none->state), (std::vector<std::string>{"started/", "failed/chat-act-finalize-failed"}));

  // The proposals are inserted out of time order, and a newer one belongs to ch1, so the choice
  // below must go by createdAt within the chapter.
  pend("aaaaaaaa-0000-4000-8000-000000000002", "ch2", " Newer draft. ", "1700000002000");
  pend("aaaaaaaa-0000-4000-8000-000000000001", "ch2", "Older draft.", "1700000001000");
  pend("aaaaaaaa-0000-4000-8000-000000000003", "ch1", "Other chapter, newest.", "1700000003000");
  const Json chapter = {{"id", "ch2"}, {"translated", " "}};
  // The blank translation falls through to the newest ch2 proposal, trimmed.
  EXPECT_EQ(resolve_revise_base_text(**db_, "p1", chapter), "Newer draft.");
  // A non-blank saved translation wins and is trimmed.
  EXPECT_EQ(resolve_revise_base_text(**db_, "p1", Json{{"id", "ch1"}, {"translated", " Saved. "}}), "Saved.");
  EXPECT_EQ(resolve_revise_base_text(**db_, "p1", Json{{"id", "ch9"}}), "");
  // An empty project id yields "", not an error.
  EXPECT_EQ(resolve_revise_base_text(**db_, "", chapter), "") << "a listing error counts as no proposal";
}

TEST_F(Finalize, ANoBlockReplyAsksAgainOnTopOfThePriorCompile) {
  auto outcome = run(request(), fixture::provider_output("I changed the tone."), fixture::three_message_compile());
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->kind, ChatActFinalizeOutcome::Kind::reprompt);
  const Json& compile = *outcome->act_compile;
  // The three compiled messages are followed by the model's reply as an assistant turn and then
  // the reprompt for the target chapter.
  ASSERT_EQ(compile["messages"].size(), 5u);
  EXPECT_EQ(compile["messages"][3], (Json{{"role", "assistant"}, {"content", "I changed the tone."}}));
  EXPECT_EQ(compile["messages"][4]["content"], build_chapter_revise_reprompt("ch1"));
  EXPECT_EQ(compile["maxOutputTokens"], 8192);
  EXPECT_EQ(compile["runId"], "run-compile");
  EXPECT_EQ(compile["egressManifest"], nullptr);
  // A reprompt leaves act unset until the next reply is finalized.
  EXPECT_FALSE(outcome->state.contains("act"));
  EXPECT_EQ(milestone_texts(outcome->state),
            (std::vector<std::string>{"started/", "completed/await-chat-act-reprompt"}));

  // With no_reprompt set, a second reply without a block fails the act instead of asking again.
  auto refused = run(request(), fixture::provider_output("Still none."), fixture::three_message_compile(), true);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->state["act"],
            (Json{{"ok", false}, {"error", "Model did not return a chapter_revise JSON block."}}));
}

TEST_F(Finalize, ChapterNumberAndTitleFallBack) {
  // Chapter numbers are 1-based positions in chapters.json. An unknown id or an unreadable folder
  // gives 1.
  EXPECT_EQ(find_chapter_number(project_.path().string(), "ch2"), 2u);
  EXPECT_EQ(find_chapter_number(project_.path().string(), "nope"), 1u);
  EXPECT_EQ(find_chapter_number((project_.path() / "missing").string(), "ch2"), 1u);

  pend("aaaaaaaa-0000-4000-8000-000000000004", "ch2", "Draft two.", "1700000001000");
  // ch2 has no title, so the summary falls back to "Chapter". Its base text comes from the pending
  // proposal because its translation is blank.
  auto titled = run(request({"ch2"}), fixture::provider_output(fixture::reply_with_block()));
  ASSERT_TRUE(titled) << titled.error();
  EXPECT_EQ(titled->state["act"]["assistantSummary"],
            "\xE2\x80\x9C"
            "Chapter\xE2\x80\x9D: chapter proposal saved for editor preview.");
}

TEST_F(Finalize, ARetriedSaveIsMarkedInTheRevisionDebug) {
  // The first insert fails with a transient constraint text; the retry goes through.
  auto prepared = (*db_)->with_connection([](db::Connection& c) -> core::Result<void> {
    for (const char* sql : {"CREATE TABLE flaky (n INTEGER)", "INSERT INTO flaky VALUES (0)",
                            "CREATE TRIGGER flaky_once BEFORE INSERT ON pending_proposals "
                            "WHEN (SELECT n FROM flaky) = 0 BEGIN UPDATE flaky SET n = 1; "
                            "SELECT RAISE(FAIL, 'constraint failed'); END"}) {
      // Setup stops at the first statement that fails.
      if (auto done = c.execute(sql); !done) return core::fail(done.error());
    }
    return {};
  });
  ASSERT_TRUE(prepared) << prepared.error();
  auto outcome = run(request(), fixture::provider_output(fixture::reply_with_block()));
  ASSERT_TRUE(outcome) << outcome.error();
  // The successful second attempt is recorded as a retry in the revision debug.
  EXPECT_EQ(outcome->state["act"]["debug"]["revision"]["proposalSaveRetried"], true);
}

TEST(ContextReviseReview, HarnessPassDefaultsAndReviewReadErrors) {
  talmosk::testing::TempDir project;
  // An empty character map and a chapter number of -1 still pass and yield a quality state.
  const Json reviewed = run_context_revise_harness_pass(Json{{"characters", Json::object()}, {"chapterNumber", -1}});
  EXPECT_EQ(reviewed["ok"], true);
  EXPECT_TRUE(reviewed.contains("qualityState"));
  // No project.json, characters.json or terms.json: English to Burmese, nothing else.
  auto bare = run_context_revise_review(Json(nullptr), project.path().string(), "p1", "ch1", 1, "a", "b", "c");
  ASSERT_TRUE(bare) << bare.error();
  talmosk::testing::TempDir other;
  talmosk::testing::write_file(other / "terms.json", "{not json");
  auto broken = run_context_revise_review(Json::object(), other.path().string(), "p1", "ch1", 1, "a", "b", "c");
  ASSERT_FALSE(broken);
  // rfind at position 0 checks that the error starts with the terms.json parse message.
  EXPECT_EQ(broken.error().rfind("terms.json is not valid JSON (", 0), 0u) << broken.error();
}

}  // namespace finalize_test
}  // namespace talmosk::chat_act
