// The consult node bodies on small states: what each writes into the working
// set, and the texts they fail with.
#include <gtest/gtest.h>

#include "consult_fixture.hpp"
#include "consult_graph/harness_verdict.hpp"
#include "consult_graph/node_bodies.hpp"

namespace talmosk::consult_graph {
namespace node_bodies_test {

using core::Json;

// Fixture for the node-body tests: each test starts from a fresh consult state built from the
// shared session input and reaches the worker payload through the helpers below.
class ConsultNodeBodiesTest : public testing::ConsultSessionTest {
 protected:
  ConsultGraphState state_ = new_consult_graph_state("consult-session-t1", input());

  // Goes through ensure_worker_payload, which installs an empty working set when the state has
  // none, so tests can write fields before any node has run.
  ConsultWorkerPayload& payload() { return ensure_worker_payload(state_); }
  // Stores a compiled turn built by compiled_turn from the given plan as the
  // consultGraphPrecompile record, which the preflight body refuses to run without.
  void precompile(Json plan) { payload().consult_graph_precompile = testing::compiled_turn(std::move(plan)); }
};

// Blocking follows each entry's severity wherever it sits. A "blocked" entry, an entry with no
// severity or a capitalised "Warning" blocks, while lower-case warning and info do not. A
// top-level ok blocks only as the boolean false, not the string "false". Entries with a blank code
// or an empty message are dropped before they are judged.
TEST(ConsultHarnessVerdict, BlocksBySeverityNotByList) {
  struct Case {
    const char* name;
    Json report;
    bool blocked;
  };
  // Builds an entry with a usable code and message; a null severity leaves the key out, which is
  // the missing-severity case.
  auto entry = [](Json severity) {
    Json issue = {{"code", "c"}, {"message", "m"}};
    if (!severity.is_null()) issue["severity"] = std::move(severity);
    return issue;
  };
  const std::vector<Case> cases = {
      {"empty report", Json::object(), false},
      {"ok false without entries", {{"ok", false}}, true},
      {"ok as a string", {{"ok", "false"}}, false},
      {"blocked entry among warnings", {{"warnings", {entry("blocked")}}}, true},
      {"entry without severity among warnings", {{"warnings", {entry(nullptr)}}}, true},
      {"warning among issues", {{"issues", {entry("warning"), entry("info")}}}, false},
      {"capitalised warning", {{"issues", {entry("Warning")}}}, true},
      {"blank code dropped", {{"issues", {{{"code", " "}, {"message", "m"}}}}}, false},
      {"empty message dropped", {{"issues", {{{"code", "c"}, {"message", ""}}}}}, false},
  };
  // ok is checked as the exact negation of blocked in every case, so a verdict is never both or
  // neither.
  for (const Case& c : cases) {
    const HarnessServiceVerdict verdict = build_harness_service_verdict(c.report, kPromptHarnessStage);
    EXPECT_EQ(verdict.blocked, c.blocked) << c.name;
    EXPECT_EQ(verdict.ok, !c.blocked) << c.name;
  }
}

// build_consult_precompile projects the compiled turn onto exactly 17 keys. Unknown keys such as
// "extra" are dropped, and compileOnly is forced to true even when the input says false. An
// explicit null runId stays null, a missing one takes the state's run_id, and a missing ok reads
// as false.
TEST_F(ConsultNodeBodiesTest, PrecompileRecordKeepsSeventeenKeys) {
  Json compiled = {{"ok", true}, {"runId", nullptr}, {"extra", 1}, {"compileOnly", false}};
  const Json record = build_consult_precompile(state_, compiled);
  EXPECT_EQ(record.size(), 17u);
  EXPECT_EQ(record.at("compileOnly"), true);
  EXPECT_TRUE(record.at("runId").is_null());
  EXPECT_EQ(record.at("blocked"), false);
  EXPECT_TRUE(record.at("error").is_null());
  EXPECT_FALSE(record.contains("extra"));
  EXPECT_EQ(build_consult_precompile(state_, Json::object()).at("runId"), state_.run_id);
  EXPECT_EQ(build_consult_precompile(state_, Json::object()).at("ok"), false);

  // A compiled turn not ok, but with a blocked prompt report, leaves the block to the prompt check.
  compiled_ = {{"ok", false}, {"promptHarness", {{"ok", false}}}};
  // The flags are preset so the run shows which ones the compile node touches. Afterwards only the
  // prompt flag is raised, the compile flag stays false, and the earlier response flag is left
  // standing.
  payload().consult_graph_compile_blocked = false;
  payload().response_harness_blocked = true;
  // The node succeeds even though the compiled turn is not ok, because the failure is recorded as
  // a prompt block rather than a compile block.
  ASSERT_TRUE(run_compile_turn_node(state_));
  EXPECT_TRUE(state_.worker_payload->prompt_harness_blocked);
  EXPECT_FALSE(state_.worker_payload->consult_graph_compile_blocked);
  EXPECT_TRUE(state_.worker_payload->response_harness_blocked);
  EXPECT_EQ(state_.worker_payload->consult_graph_phase, "compile_turn");
}

// Six reads are planned, but the envelope holds four calls and four results, with call ids of the
// form "<run_id>:compile-preflight:c<index>". Call 0, planned without args, gets an empty args
// object, and one execution is recorded per call run.
TEST_F(ConsultNodeBodiesTest, PreflightReadsRunPlannedToolsIntoTheEnvelope) {
  Json plan = {{"preflightReadTools", Json::array()}, {"preflightCompileBlocks", {"A", 3, "B"}}};
  for (int i = 0; i < 6; ++i) plan["preflightReadTools"].push_back({{"name", i % 2 == 0 ? "list_chapters" : "read_style_section"}});
  precompile(plan);
  ASSERT_TRUE(run_compile_preflight_reads(state_));
  const ConsultWorkerPayload& after = *state_.worker_payload;
  const Json& envelope = *after.provider_tool_envelope;
  EXPECT_EQ(envelope.at("version"), "tal-mosk.tools.v1");
  ASSERT_EQ(envelope.at("calls").size(), 4u);
  EXPECT_EQ(envelope.at("calls")[3].at("id"), state_.run_id + ":compile-preflight:c3");
  EXPECT_EQ(envelope.at("calls")[0].at("args"), Json::object());
  ASSERT_EQ(envelope.at("results").size(), 4u);
  EXPECT_EQ(envelope.at("results")[2].at("callId"), state_.run_id + ":compile-preflight:c2");
  EXPECT_EQ(after.consult_preflight_executions.size(), 4u);
  // The numeric 3 in preflightCompileBlocks yields no scope block, so only "A" and "B" are added
  // after the compiled messages.
  const Json& messages = after.consult_graph_precompile->at("messages");
  // two compiled messages, two scope blocks, then the fake provider's pair
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[2].at("content"), "[Scope preflight]\nA");
  EXPECT_EQ(messages[4], (Json{{"role", "assistant"}, {"content", ""}}));
  // rfind with position 0 can only match at the start, so this checks that the tool text begins
  // with a list_chapters section.
  EXPECT_EQ(messages[5].at("content").get<std::string>().rfind("### Tool: list_chapters\n", 0), 0u);
  EXPECT_EQ(after.consult_graph_precompile->at("compilePreflightApplied"), true);
  EXPECT_EQ(after.consult_graph_phase, "compile_preflight");

  // An empty list renders a placeholder. Each result renders "### Tool: <name>" and then its text,
  // with a blank line between results. A missing text leaves the header alone, and a lone result
  // whose name is not a string renders to an empty string.
  EXPECT_EQ(render_preflight_read_results({}), "No tool results.");
  EXPECT_EQ(render_preflight_read_results({Json{{"name", "read_chapter"}, {"text", "abc"}}, Json{{"name", "x"}}}),
            "### Tool: read_chapter\nabc\n\n### Tool: x\n");
  EXPECT_EQ(render_preflight_read_results({Json{{"name", 4}}}), "");
}

// The preflight body checks session_input before the precompile record. bare starts with neither a
// precompile nor a payload, and once session_input is reset the error switches even though the
// precompile is still missing.
TEST_F(ConsultNodeBodiesTest, PreflightRefusals) {
  ConsultGraphState bare = state_;
  EXPECT_EQ(run_compile_preflight_reads(bare).error(), "consult compile_preflight missing consultGraphPrecompile");
  EXPECT_TRUE(bare.worker_payload);  // an empty working set was put in
  bare.session_input.reset();
  EXPECT_EQ(run_compile_preflight_reads(bare).error(), "consult compile_preflight missing session_input");
  // The node wrapper passes a failed precompile's error text on unchanged, even an empty one, and
  // falls back to "compile_preflight failed" only when no error key exists.
  payload().consult_graph_precompile = Json{{"ok", false}, {"error", ""}};
  EXPECT_EQ(run_compile_preflight_node(state_).error(), "");
  payload().consult_graph_precompile = Json{{"ok", false}};
  EXPECT_EQ(run_compile_preflight_node(state_).error(), "compile_preflight failed");
}

// The 95999/96000 pair puts the list_chapters cut at 96000 characters for an 8192-token window at
// ratio 0.8. A window of 8193, zero or none never defers, even at 960000. read_chapter is not
// deferred at 500000, yet "Read_chapter" is, so names match case-sensitively. A ratio of zero or
// below defers search_corpus with no characters used.
TEST(ConsultDeferral, OptionalToolsWaitOnlyInSmallWindows) {
  struct Case {
    std::string_view tool;
    std::uint64_t chars;
    std::optional<std::uint32_t> window;
    double ratio;
    bool deferred;
  };
  const std::vector<Case> cases = {
      {"list_chapters", 96000, 8192, 0.8, true},   {"list_chapters", 95999, 8192, 0.8, false},
      {"list_chapters", 960000, 8193, 0.8, false}, {"list_chapters", 960000, std::nullopt, 0.8, false},
      {"list_chapters", 960000, 0, 0.8, false},    {"read_chapter", 500000, 4096, 0.8, false},
      {"Read_chapter", 96000, 4096, 0.8, true},    {"search_corpus", 0, 4096, 0.0, true},
      {"search_corpus", 0, 4096, -1.0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(should_defer_optional_read_tool(c.tool, c.chars, kConsultToolCharBudget, c.window, c.ratio), c.deferred)
        << c.tool << " " << c.chars;
  }
}

// With an 8192-token window and 96000 characters already used, search_corpus is skipped while
// read_chapter still runs.
TEST_F(ConsultNodeBodiesTest, ToolRoundDefersOptionalReadsWhenTheBudgetIsTight) {
  Json compiled = testing::compiled_turn();
  compiled["contextManifest"]["consultProfile"] = {{"contextWindowTokens", 8192}};
  payload().consult_graph_precompile = compiled;
  payload().consult_total_tool_chars = 96000;
  payload().last_provider_output =
      Json{{"providerToolEnvelope",
            testing::tool_envelope(Json::array({testing::native_call("s1", "search_corpus"), {{"name", "read_chapter"}}}))}};
  payload().consult_tool_round =
      Json{{"round", 1}, {"calls", Json::array({testing::native_call("s1", "search_corpus"), {{"name", "read_chapter"}}})}};
  ASSERT_TRUE(run_agent_tool_round(state_));
  const ConsultWorkerPayload& after = *state_.worker_payload;
  const Json& results = after.provider_tool_envelope->at("results");
  ASSERT_EQ(results.size(), 2u);
  // A skipped call still gets a result marked ok, whose text tells the model to answer from the
  // context it has.
  EXPECT_EQ(results[0].at("ok"), true);
  EXPECT_EQ(results[0].at("content"),
            "[Skipped search_corpus \xE2\x80\x94 token budget tight; answer from partial context.]");
  // read_chapter was the second call in the round, so its id ends in ":tool:1".
  EXPECT_EQ(results[1].at("callId"), state_.run_id + ":tool:1");
  const Json& read = after.consult_tool_round->at("executions")[1];
  // Only the executed read adds to the running total; the skipped search adds nothing.
  EXPECT_EQ(*after.consult_total_tool_chars, 96000 + read.value("charCount", std::uint64_t{0}));
  // The pending "round" key is consumed once the round has run.
  EXPECT_FALSE(after.consult_tool_round->contains("round"));
  EXPECT_EQ(after.consult_tool_executions.size(), 2u);

  // A second round adds no second nudge.
  ASSERT_TRUE(run_agent_tool_round(state_));
  // Counts messages carrying the nudge marker after both rounds; a count of one shows the second
  // round did not add it again.
  int nudges = 0;
  for (const Json& message : state_.worker_payload->consult_graph_precompile->at("messages")) {
    nudges += message.at("content").get<std::string>().find("[read_tool_discovery_nudge]") != std::string::npos;
  }
  EXPECT_EQ(nudges, 1);
}

// Text claiming a save is judged against proposal capture. With captured proposals, any
// false_persist warning explains the gating and does not block; the same text without a capture
// blocks the response.
TEST_F(ConsultNodeBodiesTest, ResponseCheckDemotesFalseWritesWhenProposalsWereCaptured) {
  payload().consult_graph_loop_finalize =
      Json{{"assistantText", "Changes were saved."},
           {"proposalCapture", {{"style", Json::array({{{"kind", "style"}}})}}}};
  ASSERT_TRUE(run_response_harness_phase(state_));
  const Json& report = *state_.worker_payload->consult_graph_response_harness;
  EXPECT_FALSE(state_.worker_payload->response_harness_blocked) << report.dump();
  for (const Json& warning : report.at("warnings")) {
    if (warning.at("code") == "chat.response.false_persist") {
      EXPECT_NE(warning.at("message").get<std::string>().find(
                    "Gated proposal JSON was captured; no project files are written until promote/compare."),
                std::string::npos);
    }
  }

  payload().consult_graph_loop_finalize = Json{{"assistantText", "Changes were saved."}};
  ASSERT_TRUE(run_response_harness_phase(state_));
  EXPECT_TRUE(state_.worker_payload->response_harness_blocked);
}

// The phase name is matched exactly, so "Response_harness" is refused, and each phase names the
// input it lacks. proposal_capture checks session_input before the loop-finalize record: after the
// reset the error changes although the record is still missing.
TEST_F(ConsultNodeBodiesTest, FinalizePhasesRefuseWithoutTheirInputs) {
  EXPECT_EQ(run_consult_finalize_phase(state_, "Response_harness").error(),
            "unsupported native consult finalize phase: Response_harness");
  EXPECT_EQ(run_consult_finalize_phase(state_, "structured_output_pass").error(),
            "consult structured_output_pass missing lastProviderOutput");
  EXPECT_EQ(run_consult_finalize_phase(state_, "response_harness").error(),
            "consult response_harness missing consultGraphLoopFinalize");
  EXPECT_EQ(run_consult_finalize_phase(state_, "proposal_capture").error(),
            "consult proposal_capture missing consultGraphLoopFinalize");
  state_.session_input.reset();
  EXPECT_EQ(run_consult_finalize_phase(state_, "proposal_capture").error(),
            "consult proposal_capture missing session_input");
}

// An empty result is recorded as ok false under the state's run id. Only a boolean true in
// needsStructuredOutputRetry sets a pending retry, and that retry carries no messages. A null
// consultGraphLoopFinalize is copied into the working set as a JSON null.
TEST_F(ConsultNodeBodiesTest, RecordingAFinalizeResult) {
  ConsultWorkerPayload working;
  record_consult_finalize_result(state_, working, "proposal_capture", Json::object());
  EXPECT_EQ(working.consult_graph_finalize->at("ok"), false);
  EXPECT_EQ(working.consult_graph_finalize->at("runId"), state_.run_id);
  record_consult_finalize_result(state_, working, "structured_output_pass",
                                 Json{{"needsStructuredOutputRetry", "true"}, {"consultGraphLoopFinalize", nullptr}});
  EXPECT_FALSE(state_.pending_structured_output_retry);
  EXPECT_EQ(working.consult_graph_loop_finalize, Json(nullptr));
  record_consult_finalize_result(state_, working, "structured_output_pass", Json{{"needsStructuredOutputRetry", true}});
  ASSERT_TRUE(state_.pending_structured_output_retry);
  EXPECT_TRUE(state_.pending_structured_output_retry->needs_structured_output_retry);
  EXPECT_FALSE(state_.pending_structured_output_retry->structured_output_retry_messages);
  EXPECT_EQ(working.consult_graph_phase, "structured_output_pass");
}

// usedChars is 35 because only the counts 10 and 25 are summed; -5, 2.5 and the entry without
// charCount add nothing. A provider that is not a string is recorded as "none".
TEST_F(ConsultNodeBodiesTest, StructuredOutputPassBuildsTheLoopFinalizeRecord) {
  payload().consult_graph_precompile = testing::compiled_turn();
  payload().consult_tool_executions = {Json{{"charCount", 10}}, Json{{"charCount", 25}}, Json{{"charCount", -5}},
                                       Json{{"charCount", 2.5}}, Json::object()};
  payload().last_provider_output = Json{{"provider", 3}};
  ASSERT_TRUE(run_structured_output_pass(state_));
  const Json& loop = *state_.worker_payload->consult_graph_loop_finalize;
  EXPECT_EQ(loop.at("provider"), "none");
  EXPECT_EQ(loop.at("toolManifest").at("contextBudget"),
            (Json{{"maxChars", 120000}, {"usedChars", 35}, {"droppedChars", 0}}));
  EXPECT_EQ(state_.worker_payload->consult_graph_phase, "structured_output_pass");

  // An unreadable world-bible.json in the project fails the pass with an error starting with the
  // file name, and the worker payload stays equal to its copy taken before the call.
  talmosk::testing::TempDir broken;
  talmosk::testing::write_file(broken / "world-bible.json", "{not json");
  state_.session_input->project_path = broken.path().string();
  const ConsultGraphState before = state_;
  auto failed = run_structured_output_pass(state_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("world-bible.json is not valid JSON (", 0), 0u) << failed.error();
  EXPECT_EQ(state_.worker_payload, before.worker_payload);
}

}  // namespace node_bodies_test
}  // namespace talmosk::consult_graph
