/*
 * Drives a production design session end to end against a per-test database: start, resume
 * commands, accept, cancel, and the host bridge that runs a single node for a worker. Most tests
 * begin from a session that `start_production_design_session` leaves interrupted.
 * `ARunningSessionTakesOnlyACancel` and the host bridge test instead build a fresh state that has
 * never run. Assertions read the persisted row back through `stored`, so they check what was
 * written to the database and not only the returned copy. The fixture's node bodies are installed
 * per node id, outside the test object, so `TearDown` must remove them.
 */
#include "production_graph/orchestrator/production_session.hpp"

#include <gtest/gtest.h>

#include <string>

#include "db/design_sessions.hpp"
#include "production_graph/orchestrator/production_host_bridge.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "production_graph/orchestrator/production_persistence.hpp"
#include "runtime/host_methods.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::production_graph {
namespace production_session_test {

using core::Json;

// Every body records its milestones and nothing else: a default run ends
// interrupted at interrupt_compare.
class SessionFlow : public ::testing::Test {
 protected:
  // Each test gets a new database, and every node id gets a body that records its start and
  // completion and changes nothing else in the state.
  void SetUp() override {
    test_db_ = talmosk::testing::open_test_db();
    for (std::size_t i = 0; i < kProductionNodeCount; ++i) {
      // Node ids are a dense enum from 0 to kProductionNodeCount - 1, so this index cast reaches
      // each node once.
      const auto node = static_cast<ProductionNodeId>(i);
      // `node` is captured by value so each body records milestones under its own id, not the
      // loop's final value.
      set_production_node_body(node, [node](db::AppDb&, ProductionGraphState& state, const Json&) {
        record_production_node_milestone(state, node, ProductionTraceMilestoneStatus::started);
        record_production_node_milestone(state, node, ProductionTraceMilestoneStatus::completed);
        return core::Result<void>{};
      });
    }
  }
  void TearDown() override {
    // An empty body uninstalls the recorder; without this the fixture's bodies would stay in force
    // for later tests in the same binary.
    for (std::size_t i = 0; i < kProductionNodeCount; ++i) set_production_node_body(static_cast<ProductionNodeId>(i), {});
  }

  // The default fake-provider setting avoids the cloud-provider check that
  // `StartChecksTheSupervisorParentRunForCloudSettings` shows is triggered by `aiProvider`
  // "openai".
  DesignSessionStartRequest request(Json settings = Json{{"useFakeProvider", true}}) {
    DesignSessionStartRequest start;
    start.project_id = "p1";
    start.entry_surface = "editor";
    start.scope_chapter_ids = {"ch1"};
    // Settings sit under `request`, beside `supervisorParentRunId`, which the start test adds at
    // the same level.
    start.production_act_request = Json{{"task", "revise"}, {"request", {{"settings", settings}}}};
    return start;
  }

  // A started session, interrupted for review.
  std::string interrupted_session() {
    // EXPECT is used instead of ASSERT because gtest's ASSERT macros only compile in functions
    // returning void.
    auto started = start_production_design_session(db(), request());
    EXPECT_TRUE(started) << started.error();
    EXPECT_EQ(started->at("state").at("status"), "interrupted");
    return started->at("state").at("sessionId").get<std::string>();
  }

  Json stored(const std::string& id) { return db::get_design_session_row(db(), id)->at("state"); }
  db::AppDb& db() { return **test_db_; }
  std::unique_ptr<talmosk::testing::TestDb> test_db_;
};

// The refusals come in order: no parent run, then an unregistered one, then success once "run-x"
// is registered, with the id copied into the supervisor trace. An empty request fails on
// `projectId` before any settings are examined.
TEST_F(SessionFlow, StartChecksTheSupervisorParentRunForCloudSettings) {
  auto refused = start_production_design_session(db(), request(Json{{"aiProvider", "openai"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "SEC_SUPERVISOR_PARENT_RUN_REQUIRED: supervisorParentRunId is required for cloud provider profiles.");
  DesignSessionStartRequest unknown = request(Json{{"aiProvider", "openai"}});
  unknown.production_act_request["request"]["supervisorParentRunId"] = "run-x";
  EXPECT_EQ(start_production_design_session(db(), unknown).error(),
            "SEC_SUPERVISOR_PARENT_RUN_UNKNOWN: supervisorParentRunId is not registered.");
  // Registration alone turns the same request from refused into started; nothing else in `unknown`
  // changes between the two calls.
  ASSERT_TRUE(talmosk::testing::register_supervisor_run(db(), "run-x", "production"));
  auto started = start_production_design_session(db(), unknown);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->at("state").at("trace").at("supervisorTrace").at("parentRunId"), "run-x");
  EXPECT_EQ(start_production_design_session(db(), DesignSessionStartRequest{}).error(), "projectId is required.");
}

// Every refusal is sent with the id padded by spaces, so lookup trims the id and the error comes
// from command checks. The stored status is then checked to show that refused commands write
// nothing.
TEST_F(SessionFlow, ResumeRefusals) {
  const std::string id = interrupted_session();
  struct Case {
    const char* name;
    Json command;
    std::string error;
  };
  const Case cases[] = {
      {"no type", Json::object(), "Resume command type is required."},
      {"type case", {{"type", "Accept"}}, "Unsupported resume command type: Accept"},
      {"accept without proposal", {{"type", "accept"}}, "Resume command proposalId is required."},
      {"blank note", {{"type", "add_anchor_note"}, {"note", "   "}}, "add_anchor_note requires a non-empty note."},
  };
  for (const Case& c : cases) {
    // The padded id still finds the session; only an id that is blank after trimming gets
    // "sessionId is required.".
    auto refused = apply_design_session_resume_command(db(), " " + id + " ", c.command);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
  }
  EXPECT_EQ(stored(id).at("status"), "interrupted");
  // The blank id is refused before the command is inspected, and "nope" only fails at lookup, so
  // id checks precede command checks.
  EXPECT_EQ(apply_design_session_resume_command(db(), "  ", Json::object()).error(), "sessionId is required.");
  EXPECT_EQ(apply_design_session_resume_command(db(), "nope", Json::object()).error(), "Design session not found: nope");
}

// `add_anchor_note` and `retry` rerun the graph, which stops at the interrupt again, and each
// raises `iteration` by one. `accept` ends the session as completed, drops `act` and
// `interruption`, and deletes every checkpoint.
TEST_F(SessionFlow, ContinueCommandsRunAgainAndTerminalOnesEndTheSession) {
  const std::string id = interrupted_session();
  auto noted = apply_design_session_resume_command(
      db(), id, {{"type", "add_anchor_note"}, {"note", " keep the tone "}, {"anchorId", "a1"}});
  ASSERT_TRUE(noted) << noted.error();
  const Json after_note = noted->at("state");
  EXPECT_EQ(after_note.at("status"), "interrupted");
  EXPECT_EQ(after_note.at("iteration"), 1);
  EXPECT_EQ(after_note.at("goal").at("anchorIds"), Json::array({"a1"}));
  EXPECT_EQ(after_note.at("qualitySignals")[0].at("message"), "keep the tone");

  auto retried = apply_design_session_resume_command(
      db(), id, {{"type", "retry"}, {"maxAutoRepropose", 3}, {"reviseDraftOverride", "New draft"}});
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(retried->at("state").at("maxAutoRepropose"), 3);
  EXPECT_EQ(retried->at("state").at("productionActRequest").at("request").at("draftText"), "New draft");
  EXPECT_EQ(retried->at("state").at("iteration"), 2);

  auto accepted = apply_design_session_resume_command(db(), id, {{"type", "accept"}, {"proposalId", "pp1"}});
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_TRUE(accepted->at("ok").get<bool>());
  EXPECT_EQ(stored(id).at("status"), "completed");
  EXPECT_FALSE(stored(id).contains("act"));
  EXPECT_FALSE(stored(id).contains("interruption"));
  EXPECT_EQ(db::list_design_session_checkpoints(db(), id)->at("checkpoints").size(), 0U);
  // Once accepted, the stored row no longer reads as production graph state, so even a cancel is
  // refused.
  EXPECT_EQ(apply_design_session_resume_command(db(), id, {{"type", "cancel"}}).error(),
            "Design session state is not production graph state.");
  // A second accept through the dedicated entry point still answers `{"ok":true}`, so accepting
  // twice is tolerated.
  EXPECT_EQ(*resume_design_session_with_accept(db(), id, "pp1"), (Json{{"ok", true}}));
}

TEST_F(SessionFlow, TeardownOnAcceptOfAnInterruptedSession) {
  const std::string id = interrupted_session();
  EXPECT_EQ(*resume_design_session_with_accept(db(), id, "pp1"), (Json{{"ok", true}}));
  EXPECT_EQ(stored(id).at("status"), "completed");
  EXPECT_EQ(resume_design_session_with_accept(db(), "missing", "pp1").error(), "Design session not found: missing");
}

// Only a cancel reaches a running session; with no run of it in flight here
// it is ended at once.
TEST_F(SessionFlow, ARunningSessionTakesOnlyACancel) {
  // The state is persisted without ever running, so its status stays "running".
  auto state = new_production_graph_state(request());
  ASSERT_TRUE(state);
  ASSERT_TRUE(persist_production_graph_state(db(), *state));
  // Every command except cancel is refused while running, and the current status is quoted in the
  // message.
  EXPECT_EQ(apply_design_session_resume_command(db(), state->session_id, {{"type", "retry"}}).error(),
            "Design session " + state->session_id + " is not interrupted (status=running).");
  auto cancelled = apply_design_session_resume_command(db(), state->session_id, {{"type", "cancel"}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(stored(state->session_id).at("status"), "cancelled");
  // Cancelling leaves no request queued for a run to pick up later.
  EXPECT_FALSE(take_design_session_cancel_request(state->session_id));
}

TEST_F(SessionFlow, HostBridgeRunsOneNodeAndStoresTheState) {
  auto state = new_production_graph_state(request());
  ASSERT_TRUE(state);
  const Json document = *serialize_production_graph_state(*state);
  // The node is named in snake_case and the state travels as the serialized document. This session
  // was never persisted, yet after the node runs the stored row exists and shows "interrupted".
  auto answered = run_production_graph_node_for_worker(db(), {{"nodeId", "interrupt_compare"}, {"state", document}});
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_TRUE(answered->at("ok").get<bool>());
  EXPECT_EQ(answered->at("state").at("status"), "interrupted");
  EXPECT_EQ(stored(state->session_id).at("status"), "interrupted");
  // An empty object fails the state check before the node name matters.
  EXPECT_EQ(run_production_graph_node_for_worker(db(), {{"nodeId", "act"}, {"state", Json::object()}}).error(),
            "host_db_production_graph_node: state is not production graph state");
  // Node names are case-sensitive; `rfind(prefix, 0) == 0` checks only the start of the message.
  EXPECT_EQ(run_production_graph_node_for_worker(db(), {{"nodeId", "Act"}, {"state", document}}).error().rfind(
                "host_db_production_graph_node node parse failed: unknown variant `Act`", 0),
            0U);

  // Through the dispatcher, once the runner is installed.
  talmosk::testing::TempDir data;
  // `XDG_DATA_HOME` is pointed at a temporary directory for the dispatch and restored when `home`
  // goes out of scope.
  talmosk::testing::ScopedEnv home("XDG_DATA_HOME", data.path().string());
  register_production_graph_host_methods();
  auto dispatched =
      runtime::dispatch_host_db_request("host_db_production_graph_node", {{"nodeId", "resolve_goal"}, {"state", document}});
  // Re-registering with nullptr removes the runner before any ASSERT can return early, so a
  // failure here cannot leave it installed for other tests.
  runtime::register_host_methods({runtime::host_methods::kHostDbProductionGraphNode}, nullptr);
  ASSERT_TRUE(dispatched) << dispatched.error();
  // `resolve_goal`'s recorder adds started and completed to a fresh state with no milestones,
  // giving exactly 2.
  EXPECT_EQ(dispatched->at("state").at("trace").at("nodeMilestones").size(), 2U);
}

}  // namespace production_session_test
}  // namespace talmosk::production_graph
