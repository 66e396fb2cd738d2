// The consult session commands through the command surface: a session held
// by the client from start to completion, abort, and every error text.
#include <gtest/gtest.h>

#include "consult_fixture.hpp"
#include "runtime/event_bus.hpp"
#include "support/command_surface_fixture.hpp"

namespace talmosk::consult_graph {
namespace commands_test {

using core::Json;

// Fixture for the consult commands on the command surface base, whose ok helper returns a
// command's answer and whose refused helper returns its error text. Members are built in
// declaration order, so services_ exists before scoped_services_ installs it.
class ConsultCommandsTest : public talmosk::testing::CommandSurfaceTest {
 protected:
  // Builds the start command's arguments. A test that passes its own settings, such as aiProvider
  // gemini, replaces the fake-provider default as a whole rather than adding to it.
  Json start_args(Json settings = Json{{"useFakeProvider", true}}) {
    return Json{{"projectId", "p1"}, {"projectPath", project_.path().string()}, {"threadId", "t1"},
                {"userMessage", "Tighten the tone section."}, {"settings", std::move(settings)}};
  }
  // Resumes at the named entry node with one provider answer. It goes through ok, so it suits only
  // resumes expected to be accepted; ErrorTexts covers refused entries through refused.
  Json resume(const Json& state, std::string entry, Json output) {
    return ok("resume_consult_session_command",
              Json{{"state", state}, {"entryNode", std::move(entry)}, {"providerOutput", std::move(output)}});
  }

  // The turn the stub compiler returns. It is read at call time through the captured this, so a
  // test body could swap it before starting.
  Json compiled_ = testing::compiled_turn();
  // compile_turn ignores its input and run id and returns compiled_, and apply_loop_budget leaves
  // the state as it is, so each run depends only on the canned turn.
  ConsultGraphServices services_{
      .compile_turn = [this](const consult_compile::ConsultSessionStartInput&,
                             std::string_view) -> core::Result<Json> { return compiled_; },
      .apply_loop_budget = [](ConsultGraphState&) -> core::Result<void> { return {}; }};
  // Declared after services_ because it needs a constructed services_ to install.
  ScopedConsultGraphServices scoped_services_{services_};
  talmosk::testing::TempDir project_;
  // Names of the runtime bus events, in arrival order, for as long as the subscription lives.
  std::vector<std::string> events_;
  // Declared last, so it is destroyed before events_, since members are destroyed in reverse order
  // of declaration.
  std::unique_ptr<runtime::EventSubscription> subscription_ =
      runtime::subscribe_events([this](std::string_view name, const Json&) { events_.emplace_back(name); });
};

// One session goes through four commands: a start, a tool round, a prose answer that calls for the
// forced retry, and the retry that completes it.
TEST_F(ConsultCommandsTest, AClientDrivesASessionToCompletion) {
  Json started = ok("start_consult_session_command", start_args());
  // Only the start answer carries this flag; AbortKeepsThePendingRequest checks that the abort
  // answer lacks it.
  EXPECT_EQ(started.at("nativeConsultSessionEnabled"), true);
  Json result = started.at("result");
  EXPECT_EQ(result.at("needsProviderRound"), true);
  EXPECT_EQ(result.at("state").at("provider_round"), 1);
  // Twelve marks are the started and ok pairs of the six start nodes, resolve_goal through
  // await_consult_provider, listed in full in the engine test.
  EXPECT_EQ(result.at("state").at("trace").at("node_milestones").size(), 12u);

  // The model asks for a read tool; the tool round answers it and waits again.
  Json tool_output = {{"text", ""},
                      {"providerToolEnvelope", testing::tool_envelope(Json::array({testing::native_call("c1", "list_chapters")}))}};
  // The list_chapters call has no result in the envelope, so the run executes it and stops again
  // at provider round 2, with c1's result first in results.
  result = resume(result.at("state"), "process_provider_output", tool_output).at("result");
  EXPECT_EQ(result.at("needsProviderRound"), true);
  EXPECT_EQ(result.at("state").at("provider_round"), 2);
  EXPECT_EQ(result.at("state").at("worker_payload").at("providerToolEnvelope").at("results")[0].at("callId"), "c1");

  // A strict proposal template answered in prose under a cloud profile gets its one forced retry.
  Json state = result.at("state");
  // The serialized state is edited before the resume, which accepts session_input as given, so the
  // next answer counts as a reply to the strict template.
  state["session_input"]["consult_template_id"] = "style.proposal";
  state["session_input"]["settings"] = {{"aiProvider", "local"}};
  // Prose with no JSON block does not fit the template, so the run requests a retry instead of
  // another provider round.
  result = resume(state, "process_provider_output", Json{{"text", "The tone could be drier."}, {"provider", "local"}})
               .at("result");
  EXPECT_EQ(result.at("needsStructuredOutputRetry"), true);
  EXPECT_EQ(result.at("needsProviderRound"), false);
  // The retry request is kept only when the next resume enters at a retry entry, as the engine
  // test on retry entries shows.
  const Json& retry = result.at("state").at("pending_structured_output_retry");
  EXPECT_EQ(retry.at("needs_structured_output_retry"), true);
  EXPECT_TRUE(retry.at("structured_output_retry_messages").is_array());

  state = result.at("state");
  // Marks this round as the retry attempt; the finalize record then reports forcedRetry as true.
  state["worker_payload"]["structuredOutputRetryAttempt"] = true;
  // The reply is the fixture's fenced JSON style proposal, which capture turns into exactly one
  // style entry.
  result = resume(state, "structured_output_pass", Json{{"text", testing::kStyleProposalReply}, {"provider", "local"}})
               .at("result");
  EXPECT_EQ(result.at("branch"), "success");
  EXPECT_EQ(result.at("ok"), true);
  EXPECT_EQ(result.at("state").at("status"), "completed");
  EXPECT_EQ(result.at("needsStructuredOutputRetry"), false);
  const Json& payload = result.at("state").at("worker_payload");
  EXPECT_EQ(payload.at("consultGraphPhase"), "proposal_capture");
  EXPECT_EQ(payload.at("consultGraphFinalize").at("proposalCapture").at("style").size(), 1u);
  EXPECT_EQ(payload.at("consultGraphLoopFinalize").at("forcedRetry"), true);
  EXPECT_FALSE(payload.contains("responseHarnessBlocked"));
  // A floor, not an exact count, of the nodes the performance record reports.
  EXPECT_GE(result.at("performance").at("nodeCount"), 10);

  // No command installs a progress sink, so no progress event went out.
  for (const std::string& name : events_) EXPECT_NE(name, "native-consult-progress");
}

// Aborting while the first provider request is pending marks the state cancelled but keeps that
// request, so needsProviderRound stays true and the branch stays pending.
TEST_F(ConsultCommandsTest, AbortKeepsThePendingRequest) {
  Json state = ok("start_consult_session_command", start_args()).at("result").at("state");
  Json aborted = ok("abort_consult_session_command", Json{{"state", state}});
  EXPECT_FALSE(aborted.contains("nativeConsultSessionEnabled"));
  const Json& result = aborted.at("result");
  EXPECT_EQ(result.at("ok"), true);
  EXPECT_EQ(result.at("needsProviderRound"), true);
  EXPECT_EQ(result.at("state").at("status"), "cancelled");
  EXPECT_EQ(result.at("state").at("abort_requested"), true);
  EXPECT_EQ(result.at("branch"), "pending");

  // A resumed aborted state runs no node.
  Json resumed = resume(result.at("state"), "process_provider_output", Json{{"text", "x"}}).at("result");
  // With status cancelled, the resume leaves current_node at the entry and the milestone count at
  // twelve, so not even the entry node ran. Contrast the engine test, where abort_requested on a
  // running state still runs the entry.
  EXPECT_EQ(resumed.at("state").at("current_node"), "process_provider_output");
  EXPECT_EQ(resumed.at("state").at("trace").at("node_milestones").size(), 12u);
}

// Each refusal is checked against its exact text.
TEST_F(ConsultCommandsTest, ErrorTexts) {
  Json state = ok("start_consult_session_command", start_args()).at("result").at("state");
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // await_consult_provider is a graph node yet is refused as an entry. Response_harness differs
  // from response_harness only by case, so entry names must match exactly. A string state fails
  // decoding with the decoder's own text, and an empty object is reported at session_id.
  const std::vector<Case> cases = {
      {"resume_consult_session_command", {{"state", state}, {"entryNode", "await_consult_provider"}},
       "unknown consult resume entry node: await_consult_provider"},
      {"resume_consult_session_command", {{"state", state}, {"entryNode", "agent_tool_round"}},
       "unknown consult resume entry node: agent_tool_round"},
      {"resume_consult_session_command", {{"state", state}, {"entryNode", "complete"}},
       "unknown consult resume entry node: complete"},
      {"resume_consult_session_command", {{"state", state}, {"entryNode", "Response_harness"}},
       "unknown consult resume entry node: Response_harness"},
      {"resume_consult_session_command", {{"state", "x"}, {"entryNode", "nowhere"}},
       "invalid consult state: invalid type: string \"x\", expected struct ConsultGraphState"},
      {"abort_consult_session_command", {{"state", Json::object()}}, "invalid consult state: missing field `session_id`"},
      {"start_consult_session_command", start_args(Json{{"aiProvider", "gemini"}}),
       "SEC_SUPERVISOR_PARENT_RUN_REQUIRED: supervisorParentRunId is required for cloud provider profiles."},
  };
  // The command name is streamed after the check so that a failing case shows which command
  // failed.
  for (const Case& c : cases) EXPECT_EQ(refused(c.command, c.args), c.error) << c.command;

  // A cloud profile with a parent run id that the database does not know is refused with the
  // UNKNOWN text. Once that id is registered under consult, the same arguments start.
  Json unknown = start_args(Json{{"aiProvider", "gemini"}});
  unknown["supervisorParentRunId"] = "sup-9";
  EXPECT_EQ(refused("start_consult_session_command", unknown),
            "SEC_SUPERVISOR_PARENT_RUN_UNKNOWN: supervisorParentRunId is not registered.");
  ASSERT_TRUE(talmosk::testing::register_supervisor_run(**db_, "sup-9", "consult"));
  ok("start_consult_session_command", unknown);
}

// With the studio's own turn compiler a start compiles the user's message
// into the provider-bound messages and stops for the first provider round.
TEST_F(ConsultCommandsTest, WithTheRealCompilerTheStartWaitsForTheModel) {
  // Installs the default services over the fixture's stub for this test's body, so the real
  // compiler builds the messages.
  const ConsultGraphServices real = default_consult_graph_services();
  ScopedConsultGraphServices defaults{real};
  const Json answer = ok("start_consult_session_command", start_args());
  const Json& result = answer.at("result");
  EXPECT_TRUE(result.at("needsProviderRound").get<bool>());
  const Json& messages = result.at("state").at("pending_consult_provider").at("provider_round_messages");
  // The real compile yields two messages: a system message first, then one whose content contains
  // the user's text.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].at("role"), "system");
  EXPECT_NE(messages[1].at("content").get<std::string>().find("Tighten the tone section."), std::string::npos);
}

}  // namespace commands_test
}  // namespace talmosk::consult_graph
