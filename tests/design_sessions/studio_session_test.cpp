// Design sessions in the real studio process, driven over its loopback shell
// as the page drives it (POST /__shell/invoke, GET /__shell/events), with the
// strict mock provider server as the local OpenAI-compatible server: a chapter
// produced with agent retrieval and its progress on the event stream; a
// studio killed while the mock holds the second retrieve reply, whose session
// reads after a restart as the first round's finalize left it; the same run
// found again from its supervisor hand-off after the restart and continued to
// its one proposal, the answered round never asked again; and a continue of a
// run still going, which waits for it and asks nothing more.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

#include "db/app_db.hpp"
#include "db/design_sessions.hpp"
#include "design_sessions/design_session_fixture.hpp"
#include "support/build_paths.hpp"
#include "support/mock_provider_server.hpp"
#include "support/sse_stream_reader.hpp"
#include "support/studio_process.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::design_sessions {
namespace studio_session_test {

using core::Json;

const bool kNoProxy = talmosk::testing::clear_proxy_environment();

using talmosk::testing::StudioProcess;

class StudioSession : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kNoProxy;
    fixture::write_harbor_project(project_.path());
    // The studio's app.db, made beforehand so that the supervisor has registered its parent run.
    auto db = db::open_app_db_at(db_path());
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(talmosk::testing::register_supervisor_run(**db, "parent-1", "production"));
  }

  std::filesystem::path db_path() const { return data_.path() / "TalMoskStudio" / "app.db"; }

  Json start_payload(const std::string& anchor_id) const {
    return fixture::translation_start(project_.path(), anchor_id,
                                      Json{{"aiProvider", "local"},
                                           {"localServerPort", server_.port()},
                                           {"activeLocalModelId", "llama-3"},
                                           {"providerRetry", {{"maxAttempts", 1}}}});
  }

  // Starts a translation in a studio on the data folder and kills the studio
  // while the mock holds the second retrieve round's reply.
  void kill_during_second_round(const std::shared_ptr<talmosk::testing::MockChunkGate>& held) {
    StudioProcess studio(data_.path());
    ASSERT_GT(studio.port(), 0);
    const std::string anchor = note_anchor(studio);
    server_.reply_json(provider::kChatPath, fixture::style_tool_call_answer());
    server_.reply_held_json(provider::kChatPath, provider::chat_answer("never delivered"), held);
    auto starting = std::async(std::launch::async, [&] { return studio.post("start_design_session_command",
                                                                            start_payload(anchor)); });
    ASSERT_TRUE(server_.wait_for_requests(2, std::chrono::minutes(2))) << "the studio stopped before its second round";
    studio.stop(SIGKILL);
    EXPECT_TRUE(starting.get().is_null());
  }

  // The session the hand-off "parent-1" names.
  static std::string handed_off_session(const StudioProcess& studio) {
    const Json runs = studio.post("list_supervisor_runs_command", {{"limit", 40}});
    EXPECT_EQ(runs["ok"], true) << runs.dump();
    if (runs["value"]["runs"].size() != 1u) return {};
    const Json& run = runs["value"]["runs"][0];
    EXPECT_EQ(run["parentRunId"], "parent-1");
    return run["scope"].value("childRunId", "");
  }

  std::size_t chapter_proposal_count(const StudioProcess& studio) const {
    const Json listed = studio.post("chat_list_chat_proposals_command", {{"projectPath", project_.path().string()}});
    EXPECT_EQ(listed["ok"], true) << listed.dump();
    std::size_t count = 0;
    for (const Json& proposal : listed["value"]["proposals"]) {
      if (proposal.value("kind", "") == "chapter") ++count;
    }
    return count;
  }

  static std::string note_anchor(const StudioProcess& studio) {
    const Json noted = studio.post("upsert_design_anchor_command", {{"anchor", fixture::harbor_anchor()}});
    EXPECT_EQ(noted["ok"], true) << noted.dump();
    return noted["value"]["result"]["anchor"].value("id", "");
  }

  talmosk::testing::TempDir data_;
  talmosk::testing::TempDir project_;
  talmosk::testing::MockProviderServer server_{
      talmosk::testing::MockProviderServer::Options{.kind = talmosk::testing::MockProviderServer::Kind::Local}};
};

TEST_F(StudioSession, AChapterIsProducedOverTheShellWithItsProgressOnTheEventStream) {
  // The reader outlives the studio: stopping the studio ends its stream.
  std::unique_ptr<talmosk::testing::StreamReader> reader;
  StudioProcess studio(data_.path());
  ASSERT_GT(studio.port(), 0);
  reader = std::make_unique<talmosk::testing::StreamReader>(studio.port(), studio.headers());
  talmosk::testing::StreamReader& events = *reader;
  ASSERT_TRUE(events.wait_for(talmosk::testing::StreamReader::kOpened));
  const std::string anchor = note_anchor(studio);
  server_.reply_json(provider::kChatPath, fixture::style_tool_call_answer());
  server_.reply_json(provider::kChatPath, provider::chat_answer("Enough context."));
  server_.reply_json(provider::kChatPath, provider::chat_answer(fixture::kTranslation));

  const Json answer = studio.post("start_design_session_command", start_payload(anchor));
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json& result = answer["value"]["result"];
  ASSERT_EQ(result["ok"], true) << answer.dump();
  EXPECT_TRUE(result["state"]["act"].is_object());
  EXPECT_EQ(server_.requests().size(), 3u);
  EXPECT_TRUE(server_.violations().empty()) << server_.violations().front();
  const std::string run_id = result["state"]["trace"]["runId"];
  EXPECT_TRUE(events.wait_for("event: native-chapter-production-progress")) << events.text();
  EXPECT_TRUE(events.wait_for("\"runId\":\"" + run_id + "\"")) << events.text();

  const Json listed =
      studio.post("list_design_session_checkpoints_command", {{"sessionId", result["state"]["sessionId"]}});
  EXPECT_NE(listed.dump().find("production-retrieve-provider-finalize"), std::string::npos);
}

TEST_F(StudioSession, AStudioKilledDuringTheSecondRoundIsReadAsTheFirstRoundLeftIt) {
  auto held = std::make_shared<talmosk::testing::MockChunkGate>();
  kill_during_second_round(held);
  if (HasFatalFailure()) return;

  // Every checkpoint reads whole; the session waits for its second round.
  std::string session_id;
  Json stored_state;
  {
    auto db = db::open_app_db_at(db_path());
    ASSERT_TRUE(db) << db.error();
    auto ids = (*db)->with_connection([](db::Connection& c) -> core::Result<std::string> {
      auto statement = c.prepare("SELECT id FROM design_sessions");
      if (!statement) return core::fail(statement.error());
      auto row = statement->step();
      if (!row || !*row) return core::fail("no session row");
      return statement->text(0);
    });
    ASSERT_TRUE(ids) << ids.error();
    session_id = *ids;
    auto checkpoints = db::list_design_session_checkpoints(**db, session_id);
    ASSERT_TRUE(checkpoints) << checkpoints.error();
    std::size_t finalized = 0;
    for (const Json& checkpoint : (*checkpoints)["checkpoints"]) {
      EXPECT_TRUE(checkpoint["state"].is_object());
      if (checkpoint["nodeRunId"].get<std::string>().find("production-retrieve-provider-finalize") !=
          std::string::npos) {
        ++finalized;
      }
    }
    EXPECT_EQ(finalized, 1u);
    stored_state = (*db::get_design_session_row(**db, session_id))["state"];
  }
  EXPECT_EQ(stored_state["status"], "running");
  EXPECT_EQ(stored_state["pendingRetrieve"], true);
  EXPECT_EQ(stored_state["pendingProductionRetrieveProvider"]["continuation"]["nextRound"], 1);
  EXPECT_EQ(stored_state["pendingProductionRetrieveProvider"]["continuation"]["toolExecutions"].size(), 1u);

  StudioProcess restarted(data_.path());
  ASSERT_GT(restarted.port(), 0);
  const Json read = restarted.post("get_design_session_command", {{"sessionId", session_id}});
  ASSERT_EQ(read["ok"], true) << read.dump();
  EXPECT_EQ(read["value"]["result"]["state"], stored_state);
  held->open();
}

TEST_F(StudioSession, ARunCutShortIsFoundFromItsHandOffAndContinuedToOneProposal) {
  auto held = std::make_shared<talmosk::testing::MockChunkGate>();
  kill_during_second_round(held);
  if (HasFatalFailure()) return;

  StudioProcess restarted(data_.path());
  ASSERT_GT(restarted.port(), 0);
  // The hand-off names the session it started.
  const std::string session_id = handed_off_session(restarted);
  ASSERT_FALSE(session_id.empty());
  EXPECT_EQ(restarted.post("get_design_session_command", {{"sessionId", session_id}})["value"]["result"]["state"]["status"],
            "running");

  // Continued: the lost second round is asked again, then the act; the first round is not.
  server_.reply_json(provider::kChatPath, provider::chat_answer("Enough context."));
  server_.reply_json(provider::kChatPath, provider::chat_answer(fixture::kTranslation));
  const Json continue_command{{"sessionId", session_id}, {"command", {{"type", "continue"}}}};
  const Json continued = restarted.post("resume_design_session_command", continue_command);
  ASSERT_EQ(continued["ok"], true) << continued.dump();
  const Json& result = continued["value"]["result"];
  EXPECT_EQ(result["ok"], true) << continued.dump();
  EXPECT_EQ(result["state"]["act"]["translation"], fixture::kTranslation);
  EXPECT_EQ(result["state"]["status"], "interrupted");
  const std::string proposal_path = result["state"]["act"].value("proposalRelativePath", "");
  EXPECT_FALSE(proposal_path.empty()) << continued.dump();
  const std::vector<talmosk::testing::RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].body, requests[2].body) << "the lost round is asked again as it was";
  EXPECT_TRUE(server_.violations().empty()) << server_.violations().front();

  // A second continue finds the session ended: nothing is asked, the same proposal answers.
  const Json again = restarted.post("resume_design_session_command", continue_command);
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_EQ(again["value"]["result"]["state"]["act"].value("proposalRelativePath", ""), proposal_path);
  EXPECT_EQ(server_.requests().size(), 4u);
  EXPECT_EQ(chapter_proposal_count(restarted), 1u);
  held->open();
}

TEST_F(StudioSession, AContinueOfARunStillGoingWaitsForItAndAsksNothingMore) {
  auto held = std::make_shared<talmosk::testing::MockChunkGate>();
  StudioProcess studio(data_.path());
  ASSERT_GT(studio.port(), 0);
  const std::string anchor = note_anchor(studio);
  server_.reply_json(provider::kChatPath, fixture::style_tool_call_answer());
  server_.reply_held_json(provider::kChatPath, provider::chat_answer("Enough context."), held);
  server_.reply_json(provider::kChatPath, provider::chat_answer(fixture::kTranslation));
  auto starting =
      std::async(std::launch::async, [&] { return studio.post("start_design_session_command", start_payload(anchor)); });
  ASSERT_TRUE(server_.wait_for_requests(2, std::chrono::minutes(2))) << "the run stopped before its second round";
  const std::string session_id = handed_off_session(studio);
  ASSERT_FALSE(session_id.empty());

  // As a page reloaded while the run goes on would: the continue waits for the run.
  auto continuing = std::async(std::launch::async, [&] {
    return studio.post("resume_design_session_command", {{"sessionId", session_id}, {"command", {{"type", "continue"}}}});
  });
  EXPECT_EQ(continuing.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
      << "the continue answered while the run still held its session";
  held->open();
  const Json started = starting.get();
  const Json continued = continuing.get();
  ASSERT_EQ(started["ok"], true) << started.dump();
  ASSERT_EQ(continued["ok"], true) << continued.dump();
  const std::string proposal_path = started["value"]["result"]["state"]["act"].value("proposalRelativePath", "");
  EXPECT_FALSE(proposal_path.empty()) << started.dump();
  EXPECT_EQ(continued["value"]["result"]["state"]["act"].value("proposalRelativePath", ""), proposal_path);
  EXPECT_EQ(server_.requests().size(), 3u) << "each round and the act asked once";
  EXPECT_EQ(chapter_proposal_count(studio), 1u);
}

}  // namespace studio_session_test
}  // namespace talmosk::design_sessions
