// The consult run loop: where a run stops, how it routes between provider
// and tool rounds, and what start and resume leave in the state.
#include <gtest/gtest.h>

#include "consult_fixture.hpp"
#include "consult_graph/engine.hpp"
#include "consult_graph/node_bodies.hpp"
#include "consult_graph/run_performance.hpp"

namespace talmosk::consult_graph {
namespace engine_test {

using core::Json;
using testing::ConsultSessionTest;
using testing::native_call;
using testing::tool_envelope;

// Assumes the result's state decodes; it is used only on results that succeeded.
ConsultGraphState state_of(const Json& result) { return *deserialize_consult_graph_state(result.at("state")); }

// Renders each milestone as node:status, for example compile_turn:ok, so a whole trace compares as
// one vector.
std::vector<std::string> milestone_names(const ConsultGraphState& state) {
  std::vector<std::string> names;
  for (const ConsultTraceMilestone& milestone : state.trace.node_milestones) {
    names.push_back(std::string(consult_node_name(milestone.node)) + ":" + std::string(to_name(milestone.status)));
  }
  return names;
}

// Adds a start helper on top of the session fixture's stub compiler and test database.
class ConsultEngineTest : public ConsultSessionTest {
 protected:
  // A failed start is reported through the EXPECT message with its error text.
  ConsultGraphState started() {
    auto result = start_consult_session(**db_, input());
    EXPECT_TRUE(result) << result.error();
    return state_of(*result);
  }
};

TEST_F(ConsultEngineTest, FreshStartStopsAtTheFirstProviderRound) {
  // A turn plan carrying one preflight block, which the compile_preflight node turns into an extra
  // provider message.
  compiled_ = testing::compiled_turn({{"preflightCompileBlocks", {"Chapters 1-3 only."}}});
  auto result = start_consult_session(**db_, input());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->at("ok"), true);
  EXPECT_EQ(result->at("needsProviderRound"), true);
  EXPECT_EQ(result->at("needsStructuredOutputRetry"), false);
  EXPECT_EQ(result->at("branch"), "pending");
  EXPECT_EQ(result->at("performance").at("schema"), "tal-mosk.run-trace-performance.v1");
  const ConsultGraphState state = state_of(*result);
  // The session id is derived from the thread id t1.
  EXPECT_EQ(state.session_id, "consult-session-t1");
  EXPECT_EQ(state.status, ConsultStatus::running);
  EXPECT_EQ(state.provider_round, 1u);
  EXPECT_EQ(state.current_node, ConsultNodeId::await_consult_provider);
  // The start runs six nodes, each leaving a started mark and an ok mark, and halts after
  // await_consult_provider.
  EXPECT_EQ(milestone_names(state),
            (std::vector<std::string>{"resolve_goal:started", "resolve_goal:ok", "plan_turn:started", "plan_turn:ok",
                                      "compile_turn:started", "compile_turn:ok", "prompt_harness:started",
                                      "prompt_harness:ok", "compile_preflight:started", "compile_preflight:ok",
                                      "await_consult_provider:started", "await_consult_provider:ok"}));
  ASSERT_TRUE(state.pending_consult_provider);
  const Json& messages = *state.pending_consult_provider->provider_round_messages;
  // The two compiled messages plus one user message made from the preflight block, prefixed with
  // [Scope preflight] and a newline.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2], (Json{{"role", "user"}, {"content", "[Scope preflight]\nChapters 1-3 only."}}));
  // The first provider request carries no continuation; one appears only after a provider output
  // is processed.
  EXPECT_FALSE(state.pending_consult_provider->continuation);
  EXPECT_EQ(state.worker_payload->consult_graph_phase, "compile_preflight");
  // One start calls the compiler exactly once.
  EXPECT_EQ(compile_calls_, 1);
}

TEST_F(ConsultEngineTest, ToolCallsRouteThroughAToolRoundAndBackToTheProvider) {
  ConsultGraphState state = started();
  // c1 already has a result in the envelope and c2 does not, so only c2 is still open.
  const Json output = {{"text", ""},
                       {"providerToolEnvelope",
                        tool_envelope(Json::array({native_call("c1", "read_chapter"), native_call("c2", "list_chapters")}),
                                      Json::array({{{"callId", "c1"}, {"name", "read_chapter"}, {"ok", true}, {"content", "x"}}}))}};
  auto result = resume_consult_session(state, ConsultNodeId::process_provider_output, output);
  ASSERT_TRUE(result) << result.error();
  const ConsultGraphState after = state_of(*result);
  EXPECT_EQ(after.provider_round, 2u);
  EXPECT_EQ(result->at("needsProviderRound"), true);
  ASSERT_TRUE(after.continuation);
  EXPECT_EQ(after.continuation->phase, ConsultContinuationPhase::tool);
  // The tool round executes only the open call, c2. The envelope then holds both results, c1's
  // first and c2's appended after it.
  const Json& round = *after.worker_payload->consult_tool_round;
  ASSERT_EQ(round.at("calls").size(), 1u);
  EXPECT_EQ(round.at("calls")[0].at("id"), "c2");
  EXPECT_EQ(round.at("executions")[0].at("name"), "list_chapters");
  const Json& results = after.worker_payload->provider_tool_envelope->at("results");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].at("callId"), "c2");
  const Json& messages = *after.pending_consult_provider->provider_round_messages;
  // After the tool round, the last provider message carries the discovery nudge marker.
  EXPECT_NE(messages.back().at("content").get<std::string>().find("[read_tool_discovery_nudge]"), std::string::npos);
}

TEST_F(ConsultEngineTest, RoundLimitsAndDiscoveryLimitEndTheToolLoop) {
  // Text plus one open list_chapters call, so the limits alone decide whether tools stay offered.
  const Json output = {{"text", "Done."},
                       {"providerToolEnvelope", tool_envelope(Json::array({native_call("c2", "list_chapters")}))}};
  struct Case {
    const char* name;
    std::uint32_t round;
    Json plan;
    ConsultContinuationPhase phase;
    bool needs_provider;
  };
  // At round 6 the phase is final and no provider round follows. An integer maxDiscoveryRounds of
  // 0 makes the phase final but still asks for a round. A float 0.0 keeps the tool phase, so the
  // limit is read by its JSON type.
  const std::vector<Case> cases = {
      {"round 6 is final", 6, Json::object(), ConsultContinuationPhase::final, false},
      {"no discovery rounds", 1, {{"agentTurnLimits", {{"maxDiscoveryRounds", 0}}}}, ConsultContinuationPhase::final, true},
      {"discovery rounds 0.0 keep tools", 1, {{"agentTurnLimits", {{"maxDiscoveryRounds", 0.0}}}},
       ConsultContinuationPhase::tool, true},
  };
  for (const Case& c : cases) {
    compiled_ = testing::compiled_turn(c.plan);
    ConsultGraphState state = started();
    // Set after the start to act as a later round without running the earlier ones.
    state.provider_round = c.round;
    auto result = resume_consult_session(state, ConsultNodeId::process_provider_output, output);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    const ConsultGraphState after = state_of(*result);
    EXPECT_EQ(after.continuation->phase, c.phase) << c.name;
    EXPECT_EQ(result->at("needsProviderRound"), c.needs_provider) << c.name;
  }
}

// At round 6 the model asks only to read, with no text.
TEST_F(ConsultEngineTest, AModelStillAskingToReadAtTheLimitGetsOneClosingRoundWithoutTools) {
  const Json asking = {{"text", ""},
                       {"providerToolEnvelope",
                        tool_envelope(Json::array({native_call("c7", "read_chapter")}))}};
  ConsultGraphState state = started();
  state.provider_round = 6;
  auto closing = resume_consult_session(state, ConsultNodeId::process_provider_output, asking);
  ASSERT_TRUE(closing) << closing.error();
  EXPECT_EQ(closing->at("needsProviderRound"), true);
  const ConsultGraphState after = state_of(*closing);
  // The closing request is round 7, and the withdrawal is recorded against round 6.
  EXPECT_EQ(after.provider_round, 7u);
  EXPECT_EQ(after.worker_payload->consult_tools_withdrawn_round, 6u);
  // The call is answered as not run, and the next request offers no tools.
  const Json& envelope = *after.worker_payload->provider_tool_envelope;
  // The closing request offers no tool definitions, and the open call gets an ok false result with
  // the withdrawn text.
  EXPECT_EQ(envelope.at("definitions"), Json::array());
  EXPECT_EQ(envelope.at("results").back(),
            (Json{{"callId", "c7"}, {"name", "read_chapter"}, {"ok", false}, {"content", kToolsWithdrawnResult}}));
  const Json& messages = *after.pending_consult_provider->provider_round_messages;
  // rfind from position 0 tests that the message starts with the read-limit marker.
  EXPECT_EQ(messages.back().at("content").get<std::string>().rfind("[read_limit_reached]\n", 0), 0u);

  // An answer in the closing round finishes the turn, with a word that it stands on a partial read.
  auto answered = resume_consult_session(after, ConsultNodeId::process_provider_output, Json{{"text", "From chapter 2: the ferry."}});
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->at("needsProviderRound"), false);
  EXPECT_NE(state_of(*answered).worker_payload->consult_graph_response_harness->dump().find(kReadLimitCode), std::string::npos);

  // Still no answer: the turn stops in the response check, the state kept for the caller to say why.
  auto silent = resume_consult_session(after, ConsultNodeId::process_provider_output, asking, NodeFailure::in_result);
  ASSERT_TRUE(silent) << silent.error();
  EXPECT_EQ(silent->at("ok"), false);
  EXPECT_EQ(silent->at("error"), "consult response harness blocked");
  EXPECT_EQ(silent->at("needsProviderRound"), false);
  EXPECT_EQ(state_of(*silent).worker_payload->consult_tools_withdrawn_round, 6u);
  EXPECT_FALSE(resume_consult_session(after, ConsultNodeId::process_provider_output, asking));
}

TEST_F(ConsultEngineTest, UnansweredCallsAreStringIdsWithoutAResult) {
  // Seven calls: the one without an id and the one with numeric id 7 are skipped, leaving five
  // string ids, a through e.
  const Json calls = Json::array({native_call("a", "x"), {{"name", "no id"}}, {{"id", 7}}, native_call("b", "y"),
                                  native_call("c", "z"), native_call("d", "w"), native_call("e", "v")});
  EXPECT_EQ(collect_unanswered_tool_calls(Json{{"providerToolEnvelope", tool_envelope(calls)}}).size(), 5u);
  // The result for a removes a, and numeric callId 5 matches nothing, so four stay open with b
  // first.
  const auto open = collect_unanswered_tool_calls(
      Json{{"providerToolEnvelope", tool_envelope(calls, Json::array({{{"callId", "a"}}, {{"callId", 5}}}))}});
  ASSERT_EQ(open.size(), 4u);
  EXPECT_EQ(open[0].at("id"), "b");
  // An output without a tool envelope has no open calls.
  EXPECT_TRUE(collect_unanswered_tool_calls(Json{{"text", "x"}}).empty());

  // Built directly, with no start; ensure_worker_payload creates the payload so the output can be
  // set on it.
  ConsultGraphState state = new_consult_graph_state("s", input());
  ensure_worker_payload(state).last_provider_output = Json{{"providerToolEnvelope", tool_envelope(calls)}};
  state.provider_round = 2;
  // The round takes its number from provider_round. Here it lists four of the five open calls, a
  // through d, leaving e out.
  prepare_consult_tool_round(state);
  const Json& round = *state.worker_payload->consult_tool_round;
  EXPECT_EQ(round.at("round"), 2);
  ASSERT_EQ(round.at("calls").size(), 4u);
  EXPECT_EQ(round.at("calls")[3].at("id"), "d");
}

// With status completed no node runs, so only the resume steps act. They record the output, clear
// the pending provider request, set current_node to the entry, and drop the pending retry except
// at the two retry entries.
TEST_F(ConsultEngineTest, ResumeKeepsAPendingRetryOnlyAtTheRetryEntries) {
  struct Case {
    ConsultNodeId entry;
    bool kept;
  };
  for (const Case& c : {Case{ConsultNodeId::structured_output_pass, true},
                        Case{ConsultNodeId::await_structured_output_retry, true},
                        Case{ConsultNodeId::response_harness, false}}) {
    ConsultGraphState state = started();
    state.status = ConsultStatus::completed;  // run nothing: only the resume steps act
    state.pending_structured_output_retry = ConsultProviderDefer{.needs_structured_output_retry = true};
    auto result = resume_consult_session(state, c.entry, Json{{"text", "x"}});
    ASSERT_TRUE(result) << result.error();
    const ConsultGraphState after = state_of(*result);
    EXPECT_EQ(after.pending_structured_output_retry.has_value(), c.kept) << consult_node_name(c.entry);
    EXPECT_FALSE(after.pending_consult_provider);
    EXPECT_EQ(after.current_node, c.entry);
    EXPECT_EQ(after.trace.node_milestones.size(), state.trace.node_milestones.size());
    EXPECT_EQ(after.worker_payload->last_provider_output, (Json{{"text", "x"}}));
  }
}

// abort_requested on a running state lets the entry node finish, then stops with status cancelled,
// branch aborted, and ok still true.
TEST_F(ConsultEngineTest, AbortRequestedStopsAfterTheEntryNode) {
  ConsultGraphState state = started();
  state.abort_requested = true;
  testing::CapturingSink sink;
  auto result = resume_consult_session(state, ConsultNodeId::process_provider_output, Json{{"text", "x"}});
  ASSERT_TRUE(result) << result.error();
  const ConsultGraphState after = state_of(*result);
  EXPECT_EQ(after.status, ConsultStatus::cancelled);
  EXPECT_EQ(after.trace.branch, ConsultBranch::aborted);
  EXPECT_EQ(result->at("ok"), true);
  EXPECT_EQ(milestone_names(after).back(), "process_provider_output:ok");
  // The capturing sink sees progress events, the last of them carrying status cancelled.
  ASSERT_FALSE(sink.events.empty());
  EXPECT_EQ(sink.events.back().second.at("status"), "cancelled");
}

// Each broken compiled turn makes the start fail with its own text.
TEST_F(ConsultEngineTest, BlockedChecksFailTheRunWithTheirTexts) {
  struct Case {
    const char* name;
    Json compiled;
    std::string error;
  };
  Json blocked_report = testing::compiled_turn();
  blocked_report["promptHarness"] = {{"ok", true}, {"issues", Json::array({{{"code", "x"}, {"message", "bad"}}})}};
  Json compile_failed = testing::compiled_turn();
  compile_failed["blocked"] = true;
  // A blocked compile passes its own error text through as is, so an empty error yields an empty
  // failure text.
  compile_failed["error"] = "";
  Json no_system = testing::compiled_turn();
  // A system message whose content is an array counts as missing manifest inputs.
  no_system["messages"] = Json::array({{{"role", "system"}, {"content", Json::array()}}});
  Json no_ok = testing::compiled_turn();
  no_ok.erase("ok");
  const std::vector<Case> cases = {
      {"compiled prompt report blocks", blocked_report, "consult prompt harness blocked"},
      {"compile blocked with empty error", compile_failed, ""},
      {"prompt inputs missing", no_system, "consult prompt_harness missing compile manifest inputs"},
      {"compile without ok", no_ok, "compile_preflight failed"},
  };
  for (const Case& c : cases) {
    compiled_ = c.compiled;
    auto result = start_consult_session(**db_, input());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

// A whitespace-only parent run id counts as missing, and the refusal comes before compiling, since
// compile_calls_ stays 0. A local provider needs no parent run.
TEST_F(ConsultEngineTest, SupervisorParentRunIsCheckedForCloudProviders) {
  const Json cloud = {{"aiProvider", "openai"}};
  consult_compile::ConsultSessionStartInput missing = input(cloud);
  missing.supervisor_parent_run_id = "  ";
  auto refused = start_consult_session(**db_, missing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "SEC_SUPERVISOR_PARENT_RUN_REQUIRED: supervisorParentRunId is required for cloud provider profiles.");
  EXPECT_EQ(compile_calls_, 0);

  consult_compile::ConsultSessionStartInput unknown = input(cloud);
  unknown.supervisor_parent_run_id = "sup-1";
  refused = start_consult_session(**db_, unknown);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "SEC_SUPERVISOR_PARENT_RUN_UNKNOWN: supervisorParentRunId is not registered.");

  ASSERT_TRUE(talmosk::testing::register_supervisor_run(**db_, "sup-1", "consult"));
  EXPECT_TRUE(start_consult_session(**db_, unknown));
  EXPECT_TRUE(start_consult_session(**db_, input(Json{{"aiProvider", "local"}})));
}

TEST_F(ConsultEngineTest, RunPerformanceComesFromTheTraceAndTheTurnResult) {
  ConsultGraphState state = new_consult_graph_state("s", input());
  // Marks carry millisecond strings. Provider time comes from the await_consult_provider pair,
  // 1250 - 1000 = 250. Non-provider time comes from compile_turn, 1300 - 1250 = 50. The total is
  // 300, from the first mark to the last.
  state.trace.node_milestones = {
      {.node = ConsultNodeId::await_consult_provider, .round = 1, .status = ConsultTraceMilestoneStatus::started, .at = "1000"},
      {.node = ConsultNodeId::await_consult_provider, .round = 1, .status = ConsultTraceMilestoneStatus::ok, .at = "1250"},
      {.node = ConsultNodeId::compile_turn, .round = 0, .status = ConsultTraceMilestoneStatus::started, .at = "1250"},
      {.node = ConsultNodeId::compile_turn, .round = 0, .status = ConsultTraceMilestoneStatus::ok, .at = "1300", .detail = "d"}};
  // The JSON form of a mark leaves out its detail.
  EXPECT_EQ(consult_milestones_to_json(state.trace)[3],
            (Json{{"nodeId", "compile_turn"}, {"status", "ok"}, {"round", 0}, {"at", "1300"}}));
  const Json record = build_consult_run_performance(state, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(record.at("providerMs"), 250);
  EXPECT_EQ(record.at("nonProviderMs"), 50);
  EXPECT_EQ(record.at("totalDurationMs"), 300);

  // Cache hits are 5 cached of 10 prompt tokens, a ratio of 0.5.
  ensure_worker_payload(state).last_provider_output = Json{{"metadata", {{"promptTokens", 10}, {"cachedInputTokens", 5}}}};
  Json result = {{"durationMs", 900}};
  // The result's own durationMs of 900 becomes the total in place of the 300 derived from the
  // marks.
  merge_consult_run_timings(state, result);
  EXPECT_EQ(result.at("performance").at("totalDurationMs"), 900);
  EXPECT_EQ(result.at("performance").at("cacheHits").at("cacheHitRatio"), 0.5);
  Json text = "not an object";
  // A result that is not an object is left unchanged.
  merge_consult_run_timings(state, text);
  EXPECT_EQ(text, "not an object");
}

}  // namespace engine_test
}  // namespace talmosk::consult_graph
