// A chapter revised from the chat, end to end through the real studio
// (POST /__shell/invoke): the caller asks the mock provider server (as the
// local server) itself, the first reply holds no block so the session asks
// for a reprompt round, the second holds the chapter, and the session saves
// it as a chapter proposal that the inbox then opens and promotes.
#include <gtest/gtest.h>

#include <string>

#include "chat_act/chat_act_fixture.hpp"
#include "core/hash.hpp"
#include "db/app_db.hpp"
#include "db/pending_proposals.hpp"
#include "provider/dispatch/dispatch_fixture.hpp"
#include "support/chat_act_revise_driver.hpp"
#include "support/mock_provider_server.hpp"
#include "support/studio_process.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::chat_act {
namespace studio_revise_test {

using core::Json;

// Clears the proxy environment once, at static initialisation, before any test starts; SetUp
// refers to the flag so that it is used.
const bool kNoProxy = talmosk::testing::clear_proxy_environment();

// Keeps a data directory for the studio process, a project directory and a mock server that
// answers as the local provider.
class StudioRevise : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kNoProxy;
    fixture::write_project(project_.path());
  }

  // Points the local provider at the mock's port; maxAttempts 1 means a failed call is not
  // repeated, so the mock's request count stays exact.
  Json settings() const {
    return Json{{"aiProvider", "local"},
                {"localServerPort", server_.port()},
                {"activeLocalModelId", "llama-3"},
                {"providerRetry", {{"maxAttempts", 1}}}};
  }

  // A session waiting at process_chat_act_output whose design-goal document
  // holds `messages` as its provider compile.
  Json waiting_state(const Json& messages) const {
    // The design-goal document carries the runtime settings, and its compile entry holds the same
    // messages as the pending round. kRunId later becomes the key of the saved proposal.
    Json request = fixture::revise_request(project_.path());
    request["settings"] = settings();
    Json document = fixture::design_goal_state(request);
    document["chatActProviderCompile"] = {{"messages", messages}, {"runId", fixture::kRunId}};
    return Json{{"session_id", "chat-act-s1"},
                {"project_id", "p1"},
                {"thread_id", "t1"},
                {"status", "running"},
                {"current_node", "await_chat_act_provider"},
                {"pending_chat_act_provider", {{"provider_round_messages", messages}}},
                {"abort_requested", false},
                {"worker_payload", {{"designGoalState", document}}}};
  }

  talmosk::testing::TempDir data_;
  talmosk::testing::TempDir project_;
  talmosk::testing::MockProviderServer server_{
      talmosk::testing::MockProviderServer::Options{.kind = talmosk::testing::MockProviderServer::Kind::Local}};
};

TEST_F(StudioRevise, ARevisedChapterComesBackAfterARepromptAndIsPromoted) {
  // A port above zero shows that the studio process started and is listening.
  talmosk::testing::StudioProcess studio(data_.path());
  ASSERT_GT(studio.port(), 0);
  // The driver sends each command through the studio's shell endpoint with these settings.
  talmosk::testing::ChatActReviseDriver driver(
      [&](const std::string& cmd, const Json& args) { return studio.post(cmd, args); }, settings());
  // Roles alternate, so the local dialect sends every message as it stands.
  const Json messages =
      Json::array({{{"role", "user"}, {"content", "Chapter One: " + std::string(fixture::kTranslation)}},
                   {{"role", "assistant"}, {"content", "I have read chapter One."}},
                   {{"role", "user"}, {"content", "Revise chapter One to sound quieter."}}});

  // The first reply holds no block: the session asks for a reprompt round.
  server_.reply_json(provider::kChatPath, provider::chat_answer("I made it quieter."));
  // The caller, not the studio, asks the mock; an empty last_error means the call got an answer.
  const Json first_output = driver.ask(messages, fixture::kRunId);
  ASSERT_EQ(driver.last_error(), "");
  // with_output puts the provider's answer into the waiting state, and the session is resumed at
  // the node that reads it.
  const Json first =
      driver.resume(driver.with_output(waiting_state(messages), first_output), "process_chat_act_output");
  ASSERT_EQ(first["ok"], true) << first.dump();
  const Json& asked = first["value"]["result"];
  EXPECT_EQ(first["value"]["nativeChatActSessionEnabled"], true);
  EXPECT_EQ(asked["needsChatActFinalize"], true);
  EXPECT_EQ(asked["state"]["status"], "interrupted");
  const Json round = asked["state"]["pending_chat_act_provider"]["provider_round_messages"];
  // Three original messages, plus the assistant's reply and the reprompt from the user, give five.
  ASSERT_EQ(round.size(), 5u) << asked.dump();
  EXPECT_EQ(round[3], (Json{{"role", "assistant"}, {"content", "I made it quieter."}}));
  EXPECT_EQ(round[4]["role"], "user");
  EXPECT_NE(round[4]["content"].get<std::string>().find("capturable chapter_revise JSON block"), std::string::npos);

  // The reprompt round: the mock records exactly those five messages.
  server_.reply_json(provider::kChatPath, provider::chat_answer(fixture::reply_with_block()));
  const Json second_output = driver.ask(round, fixture::kRunId);
  ASSERT_EQ(driver.last_error(), "");
  // Two requests in all, and the second one carries exactly the five-message round, so the local
  // dialect sent it unchanged.
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[1].json()["messages"], round);
  EXPECT_TRUE(server_.violations().empty()) << server_.violations().front();
  const Json second = driver.resume(driver.with_output(asked["state"], second_output), "process_chat_act_output");
  ASSERT_EQ(second["ok"], true) << second.dump();
  const Json& saved = second["value"]["result"];
  EXPECT_EQ(saved["ok"], true);
  // The saved result is ok and interrupted, with the finalize's act reporting success.
  EXPECT_EQ(saved["state"]["status"], "interrupted");
  EXPECT_EQ(saved["interrupted"], true);
  // The reprompt's compile entry stays in the payload, so the session still reports a pending round.
  EXPECT_EQ(saved["needsChatActFinalize"], true);
  const Json& act = saved["state"]["worker_payload"]["chatActFinalize"];
  EXPECT_EQ(act["ok"], true) << saved.dump();
  // The proposal is referenced by its table and run id, not by a file path.
  const std::string reference = std::string("sqlite:pending_proposals:") + fixture::kRunId;
  EXPECT_EQ(act["proposalRelativePath"], reference);

  {
    // The studio's database is opened directly to check the stored row.
    auto db = db::open_app_db_at(talmosk::testing::StudioProcess::app_db_path(data_.path()));
    ASSERT_TRUE(db) << db.error();
    auto row = db::get_pending_proposal(**db, fixture::kRunId);
    ASSERT_TRUE(row) << row.error();
    const std::string stored = row->dump();
    EXPECT_EQ((*row)["status"], "pending_human_promote");
    EXPECT_EQ((*row)["pipelineSource"], "Assistant");
    // The compare draft is the fixture's translation, searched as a JSON-encoded string inside the
    // dumped row, and the row also holds the SHA-256 of the source text.
    EXPECT_NE(stored.find(std::string("\"compareDraft\":") + Json(fixture::kTranslation).dump()), std::string::npos)
        << stored;
    EXPECT_NE(stored.find(core::sha256_hex(fixture::kSource)), std::string::npos) << stored;
  }

  // Opens the candidate with the same source text that was hashed, so the preview reports that the
  // hashes match.
  const Json opened =
      studio.post("chat_prepare_chapter_proposal_candidate_command", {{"projectPath", project_.path().string()},
                                                                      {"relativePath", reference},
                                                                      {"chapterId", "ch1"},
                                                                      {"sourceText", fixture::kSource},
                                                                      {"currentTranslated", fixture::kTranslation},
                                                                      {"settings", nullptr},
                                                                      {"style", "literary"},
                                                                      {"customStyle", ""},
                                                                      {"languageFrom", "English"},
                                                                      {"languageTo", "German"}});
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_EQ(opened["value"]["result"]["preview"]["sourceHashMatches"], true);
  // Accepting the proposal moves its row from pending_human_promote to promoted.
  const Json accepted = studio.post(
      "complete_chapter_proposal_accept_command",
      {{"projectId", "p1"}, {"projectPath", project_.path().string()}, {"proposalRelativePath", reference}});
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  EXPECT_EQ(accepted["value"]["result"]["ok"], true) << accepted.dump();
  auto db = db::open_app_db_at(talmosk::testing::StudioProcess::app_db_path(data_.path()));
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ((*db::get_pending_proposal(**db, fixture::kRunId))["status"], "promoted");
}

// Through the shell, aborting a state with a pending round yields cancelled and still asks for a
// finalize. The retired start and an unknown entry answer with ok false and their error texts, and
// none of these calls reaches the provider.
TEST_F(StudioRevise, AbortRetiredStartAndRefusedEntriesAnswerThroughTheShell) {
  talmosk::testing::StudioProcess studio(data_.path());
  ASSERT_GT(studio.port(), 0);
  const Json state = waiting_state(Json::array({{{"role", "user"}, {"content", "x"}}}));
  const Json aborted = studio.post("abort_chat_act_session_command", {{"state", state}});
  ASSERT_EQ(aborted["ok"], true) << aborted.dump();
  EXPECT_EQ(aborted["value"]["result"]["state"]["status"], "cancelled");
  EXPECT_EQ(aborted["value"]["result"]["needsChatActFinalize"], true);

  const Json started = studio.post("start_chat_act_session_command", {{"projectId", "p1"},
                                                                      {"projectPath", project_.path().string()},
                                                                      {"threadId", "t1"},
                                                                      {"chatActRequest", {{"useChatRevise", true}}}});
  EXPECT_EQ(started, (Json{{"ok", false},
                           {"error",
                            "chat_act context revise is retired. Use start_design_session with "
                            "productionActRequest (runChapterProduction)."}}));
  const Json refused = studio.post("resume_chat_act_session_command", {{"state", state}, {"entryNode", "complete"}});
  EXPECT_EQ(refused, (Json{{"ok", false}, {"error", "unknown chat-act resume entry node: complete"}}));
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace studio_revise_test
}  // namespace talmosk::chat_act
