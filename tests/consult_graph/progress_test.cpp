// Consult progress: the reports the run sends through the thread's sink,
// their payloads and summaries, and the identity the retry loop reports for.
#include <gtest/gtest.h>

#include <thread>

#include "consult_fixture.hpp"
#include "consult_graph/chat_turn_start.hpp"
#include "consult_graph/progress.hpp"

namespace talmosk::consult_graph {
namespace progress_test {

using core::Json;

// Fixture giving each progress test a fresh state for session "consult-session-t1".
class ConsultProgressTest : public testing::ConsultSessionTest {
 protected:
  ConsultGraphState state_ = new_consult_graph_state("consult-session-t1", input());
};

// Each node report takes its phase from its node: plan_turn and agent_tool_round report
// graph_node, while prompt_harness reports harness_review. The dedupe key joins run id, phase,
// node, round and status.
TEST_F(ConsultProgressTest, NodeReportsCarryThePhaseOfTheirNode) {
  testing::CapturingSink sink;
  // Emitted before the round is raised, so this report is at round 0 and carries no toolRound.
  emit_consult_node_progress(state_, consult_node_report(state_, ConsultNodeId::plan_turn));
  // Raising provider_round first makes the tool-round report carry toolRound 2 and put the round
  // into its summary.
  state_.provider_round = 2;
  emit_consult_node_progress(state_, consult_node_report(state_, ConsultNodeId::agent_tool_round));
  emit_consult_node_progress(state_, consult_node_report(state_, ConsultNodeId::prompt_harness));
  emit_consult_node_progress(state_, consult_node_report(state_, ConsultNodeId::plan_turn));
  ASSERT_EQ(sink.events.size(), 4u);
  const Json& plan = sink.events[0].second;
  EXPECT_EQ(sink.events[0].first, "native-consult-progress");
  EXPECT_EQ(plan.at("status"), "in_progress");
  EXPECT_EQ(plan.at("step"), "graph_node");
  EXPECT_EQ(plan.at("phase"), "graph_node");
  EXPECT_EQ(plan.at("nodeId"), "plan_turn");
  EXPECT_EQ(plan.at("providerRound"), 0);
  EXPECT_FALSE(plan.contains("toolRound"));
  EXPECT_FALSE(plan.contains("detail"));
  EXPECT_EQ(plan.at("notification").at("summary"), "Consult \xE2\x80\x94 Planning turn.");
  EXPECT_EQ(plan.at("notification").at("dedupeKey"), "native-consult:" + state_.run_id + ":graph_node:plan_turn:0:in_progress");
  const Json& tools = sink.events[1].second;
  EXPECT_EQ(tools.at("toolRound"), 2);
  EXPECT_EQ(tools.at("notification").at("summary"), "Consult \xE2\x80\x94 round 2, reading project (tool round 2).");
  EXPECT_EQ(sink.events[2].second.at("phase"), "harness_review");
  EXPECT_EQ(sink.events[2].second.at("notification").at("summary"), "Consult \xE2\x80\x94 round 2, reviewing response.");
  // The two plan_turn reports were sent at rounds 0 and 2, and their notification ids differ.
  EXPECT_NE(sink.events[0].second.at("notification").at("id"), sink.events[3].second.at("notification").at("id"));
}

// The node id comes from current_node whatever the kind. The two waiting kinds fold the round and
// their detail into the summary. completed, cancelled and prompt_blocked use fixed summaries, and
// of these only prompt_blocked carries a detail.
TEST_F(ConsultProgressTest, StatusReportsByKind) {
  testing::CapturingSink sink;
  state_.current_node = ConsultNodeId::await_consult_provider;
  state_.provider_round = 1;
  struct Case {
    ConsultStatusReportKind kind;
    std::string status, phase, severity, summary;
    std::optional<std::string> detail;
  };
  const std::vector<Case> cases = {
      {ConsultStatusReportKind::waiting_for_model, "waiting", "provider_wait", "info",
       "Consult \xE2\x80\x94 round 1, waiting for model, awaiting model response.", "awaiting model response"},
      {ConsultStatusReportKind::waiting_for_structured_output_retry, "waiting", "structured_output_retry", "info",
       "Consult \xE2\x80\x94 round 1, retrying structured output, retrying structured output.", "retrying structured output"},
      {ConsultStatusReportKind::completed, "completed", "graph_node", "success", "Consult turn completed.", std::nullopt},
      {ConsultStatusReportKind::cancelled, "cancelled", "graph_node", "error", "Consult turn cancelled.", std::nullopt},
      {ConsultStatusReportKind::prompt_blocked, "failed", "harness_review", "error", "Consult turn failed.",
       "prompt harness blocked"},
  };
  for (const Case& c : cases) emit_consult_status_progress(state_, c.kind);
  ASSERT_EQ(sink.events.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json& payload = sink.events[i].second;
    EXPECT_EQ(payload.at("status"), cases[i].status) << i;
    EXPECT_EQ(payload.at("phase"), cases[i].phase) << i;
    EXPECT_EQ(payload.at("nodeId"), "await_consult_provider") << i;
    EXPECT_EQ(payload.at("notification").at("severity"), cases[i].severity) << i;
    EXPECT_EQ(payload.at("notification").at("summary"), cases[i].summary) << i;
    EXPECT_EQ(payload.contains("detail"), cases[i].detail.has_value()) << i;
    if (cases[i].detail) {
      EXPECT_EQ(payload.at("detail"), *cases[i].detail) << i;
    }
  }
}

// A retry report is sent only when the calling thread has both a sink and an identity.
TEST_F(ConsultProgressTest, RetryReportsNeedASinkAndAnIdentity) {
  // The new thread has had no node report, so it has no identity and the retry is dropped.
  std::thread([] {
    // A fresh thread: a sink but no report yet sends nothing.
    testing::CapturingSink sink;
    provider::emit_consult_retry_progress(1, 3, 500);
    EXPECT_TRUE(sink.events.empty());
  }).join();

  {
    testing::CapturingSink sink;
    state_.provider_round = 1;
    // This node report gives the thread its identity, so the retry that follows is sent under the
    // same run id, with attempt count and delay in its summary.
    emit_consult_node_progress(state_, consult_node_report(state_, ConsultNodeId::await_consult_provider));
    provider::emit_consult_retry_progress(1, 3, 500);
    ASSERT_EQ(sink.events.size(), 2u);
    const Json& retry = sink.events[1].second;
    EXPECT_EQ(retry.at("runId"), state_.run_id);
    EXPECT_EQ(retry.at("phase"), "provider_retry");
    EXPECT_EQ(retry.at("notification").at("summary"),
              "Consult \xE2\x80\x94 round 1, in progress, transient provider error \xE2\x80\x94 retry 1/3 in 500ms.");
  }
  // The identity stays after the sink is gone, but nothing is sent without a sink.
  EXPECT_TRUE(provider::current_consult_progress_identity());
  EXPECT_FALSE(provider::current_consult_progress_sink());
}

// The session input is built from the chat inputs: chapter ids become consult_turn_hints, history
// and operational context start empty, and no attachment is made. The sink passed to the start is
// cleared on return, both on success and when a node fails.
TEST_F(ConsultProgressTest, AChatTurnStartReportsThroughItsSinkAndClearsIt) {
  std::vector<Json> events;
  ChatTurnSessionInputs inputs{.project_id = "p1",
                               .project_path = project_.path().string(),
                               .project_type = "novel",
                               .thread_id = "t1",
                               .content = "How is chapter one?",
                               .context_chapter_ids = std::vector<std::string>{"c1", "c2"},
                               .settings = Json{{"useFakeProvider", true}}};
  auto result = start_consult_session_for_chat_turn(
      **db_, [&](std::string_view, const Json& payload) { events.push_back(payload); }, inputs);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(provider::current_consult_progress_sink());
  ASSERT_FALSE(events.empty());
  // Reports run from resolve_goal up to a final report with status waiting.
  EXPECT_EQ(events.back().at("status"), "waiting");
  EXPECT_EQ(events.front().at("nodeId"), "resolve_goal");
  const Json& session_input = result->at("state").at("session_input");
  EXPECT_EQ(session_input.at("consult_turn_hints"), (Json{{"chapterIds", {"c1", "c2"}}}));
  EXPECT_EQ(session_input.at("thread_history"), Json::array());
  EXPECT_EQ(session_input.at("operational_context"), Json::object());
  EXPECT_FALSE(session_input.contains("attachment"));

  // Blocking the compiled turn with an error still yields a result, carrying that error with ok
  // and needsProviderRound false.
  compiled_["blocked"] = true;
  compiled_["error"] = "no scope";
  inputs.context_chapter_ids = std::vector<std::string>{};
  // A node that fails is part of the answer, so the chat can say why.
  auto failed = start_consult_session_for_chat_turn(**db_, [](std::string_view, const Json&) {}, inputs);
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(failed->at("ok"), false);
  EXPECT_EQ(failed->at("error"), "no scope");
  EXPECT_EQ(failed->at("needsProviderRound"), false);
  EXPECT_FALSE(provider::current_consult_progress_sink());
  // An empty chapter list gives no attachment.
  EXPECT_FALSE(build_chapter_ids_attachment(std::vector<std::string>{}));
}

}  // namespace progress_test
}  // namespace talmosk::consult_graph
