// A chapter produced as a design session through the command surface, every
// node real: a fixture project of one chapter, a design anchor noted by
// command, agent retrieval whose two rounds and the act go to the strict mock
// provider server as an OpenAI chat-completions endpoint (the key read from the
// in-memory credential store), the real back-end worker for the compile, and a
// registered supervisor parent run. Then the reads, a dismiss that runs it
// again, and the teardown; and no key anywhere it must not be.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/pending_proposal_queries.hpp"
#include "db/review_issues.hpp"
#include "production_graph/nodes/production_node_bodies.hpp"
#include "production_graph/orchestrator/production_finalize.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "provider/client/catalog.hpp"
#include "runtime/worker_bridge.hpp"
#include "support/build_paths.hpp"
#include "support/command_surface_fixture.hpp"
#include "support/event_recorder.hpp"
#include "design_sessions/design_session_fixture.hpp"
#include "support/mock_provider_server.hpp"

namespace talmosk::design_sessions {
namespace production_session_test {

using core::Json;
namespace pg = production_graph;

// Cleared at static initialisation, so proxy settings are gone before any fixture starts talking
// to the local mock server; SetUp names the value only to keep it referenced.
const bool kNoProxy = talmosk::testing::clear_proxy_environment();
// Planted in the credential store under the ref that openaiSecretRef names, and expected in the
// Authorization header of the first provider request.
constexpr const char* kStoredKey = "sk-mock-openai";
// Sent as apiKey in the start settings; the test expects it in no request header it checks, and in
// neither the database bytes, standard error, nor any command answer.
constexpr const char* kPlantedKey = "sk-planted-in-the-start-request";

class ProductionSession : public talmosk::testing::CommandSurfaceTest {
 protected:
  void SetUp() override {
    (void)kNoProxy;
    // SetUp and TearDown both stop the back-end workers, so no worker outlives the environment
    // that the scoped members set for one test.
    runtime::stop_backend_workers();
    // Real node bodies for this test; TearDown clears every body and the round finalizer again, so
    // the next test starts from empty ones.
    pg::install_production_node_bodies();
    plant_secret("openai:default", kStoredKey);
    // The start payload names " parent-1 " with spaces, so this registration only matches after
    // the parent run id is trimmed.
    ASSERT_TRUE(talmosk::testing::register_supervisor_run(**db_, "parent-1", "production"));
    fixture::write_harbor_project(project_.path());
  }
  void TearDown() override {
    runtime::stop_backend_workers();
    for (std::size_t i = 0; i < pg::kProductionNodeCount; ++i) {
      pg::set_production_node_body(static_cast<pg::ProductionNodeId>(i), {});
    }
    pg::set_retrieve_agent_round_finalizer({});
  }

  // Two retrieve rounds (one read tool call, then an answer without calls) and the act.
  void script_production() {
    // Answers are served in this order: the first retrieve round gets a read_style_section call,
    // the second gets text without calls and ends retrieval, and the third request is the act,
    // which returns the translation.
    server_.reply_json(provider::kChatPath, fixture::style_tool_call_answer());
    server_.reply_json(provider::kChatPath, provider::chat_answer("Enough context."));
    server_.reply_json(provider::kChatPath, provider::chat_answer(fixture::kTranslation));
  }

  // maxAttempts 1, together with the retries variable, keeps one request per scripted answer, so
  // the request counts stay at 3 and then 6.
  Json start_payload(const std::string& anchor_id) const {
    return fixture::translation_start(project_.path(), anchor_id,
                                      Json{{"aiProvider", "api"},
                                           {"apiService", "openai"},
                                           {"providerProfileId", "openai:v1"},
                                           {"openaiSecretRef", "openai:default"},
                                           {"modelId", "gpt-test"},
                                           {"providerRetry", {{"maxAttempts", 1}}},
                                           {"apiKey", kPlantedKey}});
  }

  // The id the upsert command assigns; the start payload lists it in anchorIds.
  std::string note_anchor() {
    return ok("upsert_design_anchor_command", {{"anchor", fixture::harbor_anchor()}})["result"]["anchor"]["id"];
  }

  // Read straight from the database; a failed query fails the test and gives an empty list.
  std::vector<Json> chapter_proposals() {
    auto listed = db::list_pending_proposals(**db_, db::PendingProposalListFilter{.project_id = "p1", .kind = "chapter"});
    EXPECT_TRUE(listed) << listed.error();
    return listed ? *listed : std::vector<Json>{};
  }

  // Joins the SQLite file with its -wal file when present, since recent writes can still sit in
  // the write-ahead log, and the key search must cover both.
  std::string database_bytes() const {
    std::string bytes;
    for (const char* suffix : {"", "-wal"}) {
      const std::filesystem::path path = db_->db_path().string() + suffix;
      if (std::filesystem::exists(path)) bytes += talmosk::testing::read_file(path);
    }
    return bytes;
  }

  talmosk::testing::TempDir project_;
  talmosk::testing::MockProviderServer server_;
  // Points both cloud API base URLs at the mock server for the lifetime of the fixture.
  provider::ScopedCloudApiBaseUrls origins_{server_.base_url(), server_.base_url()};
  talmosk::testing::ScopedEnv backend_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::backend_path()};
  // Left unset for the test, so the native provider path is on unless a test sets it.
  talmosk::testing::ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", std::nullopt};
  talmosk::testing::ScopedEnv native_{"TAL_MOSK_NATIVE_PROVIDER_HTTP", std::nullopt};
  talmosk::testing::ScopedEnv one_attempt_{"TAL_MOSK_PROVIDER_MAX_RETRIES", "1"};
};

TEST_F(ProductionSession, AChapterIsProducedReadResumedAndTornDown) {
  const std::string anchor = note_anchor();
  ASSERT_FALSE(anchor.empty());
  script_production();
  // Created before the start, so it records the progress events that the run emits.
  talmosk::testing::EventRecorder progress("native-chapter-production-progress");

  ::testing::internal::CaptureStderr();
  const Json started = ok("start_design_session_command", start_payload(anchor));
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();

  const Json& result = started["result"];
  ASSERT_EQ(result["ok"], true) << started.dump();
  ASSERT_TRUE(result["state"]["act"].is_object()) << started.dump();
  EXPECT_TRUE(server_.violations().empty()) << server_.violations().front();
  const std::vector<talmosk::testing::RecordedRequest> requests = server_.requests();
  // Two retrieve rounds and one act.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + kStoredKey);
  // The first round's call was answered by the read tool: its text is a retrieved context block.
  const Json& blocks = result["state"]["retrievedContextBlocks"];
  ASSERT_FALSE(blocks.empty()) << result["state"].dump();
  EXPECT_NE(blocks.dump().find(fixture::kStyleRule), std::string::npos) << blocks.dump();

  const std::string session_id = result["state"]["sessionId"];
  const std::vector<Json> proposals = chapter_proposals();
  ASSERT_EQ(proposals.size(), 1u);
  EXPECT_EQ(proposals[0]["status"], "pending_human_promote");
  const std::string proposal_id = proposals[0]["id"];
  auto issues = db::list_open_review_issues(**db_, "p1");
  ASSERT_TRUE(issues) << issues.error();
  // Each open review issue must carry the pending proposal's id as its runId.
  for (const Json& issue : *issues) EXPECT_EQ(issue["runId"], proposal_id) << issue.dump();

  const std::vector<Json> events = progress.events();
  ASSERT_FALSE(events.empty());
  const Json run_id = result["state"]["trace"]["runId"];
  // Every progress event carries the run id of the trace in the answered state.
  for (const Json& event : events) EXPECT_EQ(event["runId"], run_id) << event.dump();

  const Json read = ok("get_design_session_command", {{"sessionId", session_id}});
  // The stored session reads back equal to the state the start returned.
  EXPECT_EQ(read["result"]["state"], result["state"]);
  const Json listed = ok("list_design_session_checkpoints_command", {{"sessionId", session_id}});
  std::size_t retrieve_finalized = 0;
  for (const Json& checkpoint : listed["result"]["checkpoints"]) {
    if (checkpoint["nodeRunId"].get<std::string>().find("production-retrieve-provider-finalize") != std::string::npos) {
      ++retrieve_finalized;
    }
  }
  // One finalize checkpoint per retrieve round, so two.
  EXPECT_EQ(retrieve_finalized, 2u);

  // No key in the store, on standard error or in the answers.
  const std::string stored = database_bytes();
  for (const char* key : {kStoredKey, kPlantedKey}) {
    EXPECT_EQ(stored.find(key), std::string::npos) << key;
    EXPECT_EQ(stderr_text.find(key), std::string::npos) << key;
    EXPECT_EQ(started.dump().find(key), std::string::npos) << key;
    EXPECT_EQ(listed.dump().find(key), std::string::npos) << key;
  }

  // A dismiss runs the production again.
  script_production();
  const Json dismissed = ok("resume_design_session_command",
                            {{"sessionId", session_id}, {"command", {{"type", "dismiss"}, {"proposalId", proposal_id}}}});
  EXPECT_EQ(dismissed["result"]["ok"], true) << dismissed.dump();
  EXPECT_EQ(server_.requests().size(), 6u);
  EXPECT_TRUE(server_.violations().empty());

  // The teardown ends the session and leaves no checkpoint behind.
  EXPECT_EQ(ok("teardown_design_session_on_accept_command", {{"sessionId", session_id}, {"proposalId", proposal_id}}),
            (Json{{"success", true}, {"result", {{"ok", true}}}}));
  EXPECT_EQ(ok("get_design_session_command", {{"sessionId", session_id}})["result"]["state"]["status"], "completed");
  EXPECT_TRUE(ok("list_design_session_checkpoints_command", {{"sessionId", session_id}})["result"]["checkpoints"].empty());
}

// The scoped "0" overrides the unset native_ member for this test only; the refusal comes before
// the anchor id "a1", which was never noted, is looked at, and before any request or proposal.
TEST_F(ProductionSession, WithoutTheProviderPathNothingIsWrittenOrSent) {
  const talmosk::testing::ScopedEnv off("TAL_MOSK_NATIVE_PROVIDER_HTTP", "0");
  EXPECT_EQ(refused("start_design_session_command", start_payload("a1")),
            "Native provider HTTP is disabled (TAL_MOSK_NATIVE_PROVIDER_HTTP=0). Production requires the native host.");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(chapter_proposals().empty());
}

}  // namespace production_session_test
}  // namespace talmosk::design_sessions
