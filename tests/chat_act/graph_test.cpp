// The chat-act graph: the design-goal document the steps build, the output
// step's prior compile, the await node without a compile entry, resume at
// each entry with every status, abort, and the commands' refusals and texts
// through the command surface.
#include "chat_act/graph.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat_act/chat_act_fixture.hpp"
#include "chat_act/native_services.hpp"
#include "support/command_surface_fixture.hpp"

namespace talmosk::chat_act {
namespace graph_test {

using core::Json;

// Builds a state with the fixed ids s1, p1 and t1 and no session input or worker payload, so each
// test adds only the parts it exercises; the status defaults to running.
ChatActGraphState base_state(ChatActStatus status = ChatActStatus::running) {
  ChatActGraphState state;
  state.session_id = "s1";
  state.project_id = "p1";
  state.thread_id = "t1";
  state.status = status;
  return state;
}

// Fixes project p1, path /tmp/p and thread t1, and moves the targets and the request through
// unchanged so that a case can give either one, leave it empty or omit it.
ChatActSessionStartInput start_input(std::optional<std::vector<std::string>> targets, std::optional<Json> request) {
  return ChatActSessionStartInput{.project_id = "p1",
                                  .project_path = "/tmp/p",
                                  .thread_id = "t1",
                                  .target_chapter_ids = std::move(targets),
                                  .chat_act_request = std::move(request)};
}

// The rows pin how the scope and the draft targets are chosen: string ids under contextChapterIds
// win the scope, and the draft targets are the given targets unless those are absent or empty. An
// empty context list, or a request that is not an object with the key, falls back to the targets
// for both.
TEST(ChatActSteps, DesignGoalStateScopeAndTargets) {
  using Ids = std::vector<std::string>;
  struct Case {
    const char* name;
    std::optional<Ids> targets;
    std::optional<Json> request;
    Json scope;  // null: the scope error
    Json draft_targets;
  };
  // Traced for the first row: 2 is not a string and is dropped, the repeated "a" is kept, so the
  // scope is a, b, a, while the draft keeps t9. In the last row [1] yields no string and the
  // targets are empty, so building fails.
  const std::vector<Case> cases{
      {"context ids mixed with numbers", Ids{"t9"}, Json{{"contextChapterIds", {"a", 2, "b", "a"}}},
       Json{"a", "b", "a"}, Json{"t9"}},
      {"context ids, no targets", std::nullopt, Json{{"contextChapterIds", {"c1"}}}, Json{"c1"}, Json{"c1"}},
      {"context ids, empty targets", Ids{}, Json{{"contextChapterIds", {"c1"}}}, Json{"c1"}, Json{"c1"}},
      {"empty context falls back to targets", Ids{"t1"}, Json{{"contextChapterIds", Json::array()}}, Json{"t1"},
       Json{"t1"}},
      {"request without the key", Ids{"t1"}, Json("text request"), Json{"t1"}, Json{"t1"}},
      {"no ids at all", Ids{}, Json{{"contextChapterIds", {1}}}, nullptr, nullptr},
  };
  for (const Case& row : cases) {
    ChatActGraphState state = base_state();
    state.session_input = start_input(row.targets, row.request);
    auto built = build_chat_act_design_goal_state(state);
    // A null scope marks an error row; the document checks are skipped because there is no value
    // to read.
    if (row.scope.is_null()) {
      ASSERT_FALSE(built) << row.name;
      EXPECT_EQ(built.error(), "chat_act_graph: scopeChapterIds are required") << row.name;
      continue;
    }
    ASSERT_TRUE(built) << row.name << ": " << built.error();
    EXPECT_EQ((*built)["goal"]["scopeChapterIds"], row.scope) << row.name;
    EXPECT_EQ((*built)["draft"]["targetChapterIds"], row.draft_targets) << row.name;
    // Every row gives a request, so the dereference always has a value; the request is copied into
    // the document as it came, whether it is an object or plain text.
    EXPECT_EQ((*built)["chatActRequest"], *row.request) << row.name;
    // The trace takes its runId from session_id ("s1") and starts with no node milestones.
    EXPECT_EQ((*built)["trace"], (Json{{"runId", "s1"}, {"nodeMilestones", Json::array()}})) << row.name;
    EXPECT_EQ((*built)["draft"]["baselineProposalId"], nullptr);
    EXPECT_EQ((*built)["goal"]["anchorIds"], Json::array());
  }

  // Without session_input, a designGoalState already in the worker payload is returned as it
  // stands; a null entry counts as absent and gives the session_input error.
  ChatActGraphState none = base_state();
  none.worker_payload = Json{{"designGoalState", nullptr}};
  EXPECT_EQ(build_chat_act_design_goal_state(none).error(), "chat_act_graph: session_input is required");
  none.worker_payload = Json{{"designGoalState", "kept as it is"}};
  EXPECT_EQ(*build_chat_act_design_goal_state(none), Json("kept as it is"));
}

// Each test gets a fresh temporary project and its own test database.
class ChatActRun : public ::testing::Test {
 protected:
  // The project files are written before every test, so the path that revise_request carries
  // points at a real project.
  void SetUp() override { fixture::write_project(project_.path()); }
  // A state whose design-goal document asks to revise ch1.
  ChatActGraphState revise_state(Json extra_payload = Json::object()) const {
    ChatActGraphState state = base_state();
    Json payload = {{"designGoalState", fixture::design_goal_state(fixture::revise_request(project_.path()))}};
    // update() merges at the top level, so a key in extra_payload replaces the same key of the
    // base payload, designGoalState included.
    payload.update(extra_payload);
    state.worker_payload = std::move(payload);
    return state;
  }

  talmosk::testing::TempDir project_;
  std::unique_ptr<talmosk::testing::TestDb> db_ = talmosk::testing::open_test_db();
};

// Seeds a three-message compile entry and a stale pending entry in the document, then runs the
// output step on a reply that has no block.
TEST_F(ChatActRun, OutputStepTakesOnlyTheCompileEntryAsItsPriorCompile) {
  ChatActGraphState state = revise_state();
  Json& document = (*state.worker_payload)["designGoalState"];
  document["chatActProviderCompile"] = fixture::three_message_compile();
  // The pending entry must be ignored as the prior compile and dropped from the document; only
  // chatActProviderCompile feeds the new round.
  document["pendingChatActProvider"] = Json{{"messages", Json::array({"stale"})}};
  auto next = run_chat_act_output_step(**db_, state, fixture::provider_output("No block here."));
  ASSERT_TRUE(next) << next.error();
  const Json& payload = *next->worker_payload;
  // Three prior messages plus the two this round adds give five.
  EXPECT_EQ(payload["chatActProviderCompile"]["messages"].size(), 5u);
  // The new compile is written both at the top of the payload and inside the design-goal document,
  // and the two copies are equal.
  EXPECT_EQ(payload["designGoalState"]["chatActProviderCompile"], payload["chatActProviderCompile"]);
  EXPECT_FALSE(payload["designGoalState"].contains("pendingChatActProvider"));
  EXPECT_EQ(next->status, ChatActStatus::running);
  // The step returns a new state; the state passed in still has no act in its document.
  EXPECT_EQ(state.worker_payload->at("designGoalState").count("act"), 0u) << "the given state is unchanged";

  // A done finalize whose act failed fails the session; the earlier compile entry stays in the payload.
  ChatActGraphState failing = *next;
  (*failing.worker_payload)["designGoalState"]["chatActRequest"]["targetChapterIds"] = Json::array({"ch2"});
  // The second run starts from the first run's result, so the compile entry written there is still
  // present.
  auto failed = run_chat_act_output_step(**db_, failing, fixture::provider_output(fixture::reply_with_block()));
  ASSERT_TRUE(failed) << failed.error();
  // The finalize is done but its act reports ok false, which turns the session status to failed
  // instead of leaving it running.
  EXPECT_EQ(failed->status, ChatActStatus::failed);
  EXPECT_EQ((*failed->worker_payload)["chatActFinalize"]["ok"], false);
  EXPECT_TRUE(failed->worker_payload->contains("chatActProviderCompile"));
}

// compile_design builds the document from session_input and stores it under designGoalState while
// keeping the other payload keys, as "kept" shows.
TEST_F(ChatActRun, CompileDesignBuildsTheDocumentFromTheStartInputAndStoresIt) {
  ChatActGraphState state = base_state();
  state.session_input = start_input(std::vector<std::string>{"ch1"}, fixture::revise_request(project_.path()));
  state.worker_payload = Json{{"kept", 1}};
  ASSERT_TRUE(run_chat_act_node(state, ChatActNodeId::compile_design, **db_));
  const Json& payload = *state.worker_payload;
  EXPECT_EQ(payload["kept"], 1);
  // The compile scope comes from the target ids, here the single ch1.
  EXPECT_EQ(payload["designGoalState"]["designCompile"]["scope"]["chapterIds"], Json::array({"ch1"}));
  EXPECT_EQ(payload["designGoalState"]["chatActRequest"]["useChatRevise"], true);
  EXPECT_EQ(state.status, ChatActStatus::running);

  // A project id of only spaces counts as missing, so the node refuses it.
  ChatActGraphState blank = base_state();
  blank.session_input = start_input(std::vector<std::string>{"ch1"}, std::nullopt);
  blank.session_input->project_id = "  ";
  const ChatActGraphState before = blank;
  auto ran = run_chat_act_node(blank, ChatActNodeId::compile_design, **db_);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "compile_design missing projectId");
  // A refused node leaves the whole state as it was, compared field by field against the copy.
  EXPECT_EQ(blank, before);
}

// Without a compile entry in the payload, the await node has no messages to wait on and returns
// the error.
TEST_F(ChatActRun, AwaitNodeFailsWithoutACompileEntryAndKeepsTheState) {
  ChatActGraphState state = revise_state();
  const ChatActGraphState before = state;
  auto ran = run_chat_act_node(state, ChatActNodeId::await_chat_act_provider, **db_);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "chat-act provider compile did not return defer payload");
  EXPECT_EQ(state, before);

  // With the compile entry in the payload the await node waits for it.
  ChatActGraphState compiled = revise_state({{"chat_act_provider_compile", {{"messages", {"m"}}}}});
  ASSERT_TRUE(run_chat_act_node(compiled, ChatActNodeId::await_chat_act_provider, **db_));
  ASSERT_TRUE(compiled.pending_chat_act_provider);
  EXPECT_EQ(compiled.pending_chat_act_provider->provider_round_messages, Json::array({"m"}));
  EXPECT_EQ(compiled.status, ChatActStatus::failed) << "the retired compile hop fails the document";
}

// Resume runs the graph from each entry. A terminal status or a requested abort stops at the
// entry; otherwise the run goes on to interrupt_compare and ends interrupted. The pending round is
// cleared in every case.
TEST_F(ChatActRun, ResumeAtEachEntryWithEachStatus) {
  struct Case {
    const char* name;
    ChatActStatus status;
    bool abort;
    ChatActNodeId entry;
    ChatActStatus after;
    bool reviewed;  // harness_review ran
  };
  using N = ChatActNodeId;
  using S = ChatActStatus;
  // Tracing "aborted while running": harness_review runs first and writes milestones, then the
  // abort stops the run there as cancelled with current_node still harness_review. For "running
  // without output at process", the run passes through the review to interrupt_compare.
  const std::vector<Case> cases{
      {"running at interrupt_compare", S::running, false, N::interrupt_compare, S::interrupted, false},
      {"interrupted at interrupt_compare", S::interrupted, false, N::interrupt_compare, S::interrupted, false},
      {"running without output at process", S::running, false, N::process_chat_act_output, S::interrupted, true},
      {"interrupted at harness_review", S::interrupted, false, N::harness_review, S::interrupted, true},
      {"running at route_after_harness", S::running, false, N::route_after_harness, S::interrupted, false},
      {"interrupted at persist_proposal", S::interrupted, false, N::persist_proposal, S::interrupted, false},
      {"aborted while running", S::running, true, N::harness_review, S::cancelled, true},
      {"failed", S::failed, false, N::process_chat_act_output, S::failed, false},
      {"cancelled", S::cancelled, false, N::harness_review, S::cancelled, false},
      {"completed", S::completed, false, N::interrupt_compare, S::completed, false},
  };
  for (const Case& row : cases) {
    ChatActGraphState state = revise_state();
    state.status = row.status;
    state.abort_requested = row.abort;
    // A stale defer is set in every row, so that each path is shown to clear it.
    state.pending_chat_act_provider = ChatActProviderDefer{Json::array({"old"})};
    ASSERT_TRUE(run_chat_act_graph(state, row.entry, **db_)) << row.name;
    EXPECT_EQ(state.status, row.after) << row.name;
    // Only an abort or a terminal starting status leaves current_node at the entry; every other
    // row ends at interrupt_compare.
    const bool stopped_early = row.abort || is_terminal(row.status);
    EXPECT_EQ(state.current_node, stopped_early ? row.entry : N::interrupt_compare) << row.name;
    EXPECT_FALSE(state.pending_chat_act_provider) << row.name;
    const Json milestones = (*state.worker_payload)["designGoalState"]["trace"]["nodeMilestones"];
    // Milestones are present exactly when harness_review ran, which marks which entries lie before
    // the review.
    EXPECT_EQ(!milestones.empty(), row.reviewed) << row.name;
    // The session result reports ok false only for failed and interrupted only for interrupted.
    // With no pending round and no compile entry in these states, no row asks for a finalize.
    auto result = build_chat_act_session_result(state);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["ok"], row.after != S::failed) << row.name;
    EXPECT_EQ((*result)["interrupted"], row.after == S::interrupted) << row.name;
    EXPECT_EQ((*result)["needsChatActFinalize"], false) << row.name;
  }
}

// A design-goal document whose status is "failed" makes the review fail the session, so routing
// never runs and current_node stays at harness_review.
TEST_F(ChatActRun, AFailedReviewStopsBeforeRoutingAndAPayloadOfAnotherKindIsRefused) {
  ChatActGraphState state = revise_state();
  (*state.worker_payload)["designGoalState"]["status"] = "failed";
  ASSERT_TRUE(run_chat_act_graph(state, ChatActNodeId::harness_review, **db_));
  EXPECT_EQ(state.status, ChatActStatus::failed);
  EXPECT_EQ(state.current_node, ChatActNodeId::harness_review);

  // A worker payload that is not an object is refused with an error that names worker_payload, and
  // the payload is left untouched.
  ChatActGraphState odd = base_state();
  odd.worker_payload = Json::array({1});
  const ChatActGraphState before = odd;
  auto ran = run_chat_act_graph(odd, ChatActNodeId::harness_review, **db_);
  ASSERT_FALSE(ran);
  EXPECT_NE(ran.error().find("worker_payload"), std::string::npos) << ran.error();
  EXPECT_EQ(odd.worker_payload, before.worker_payload);
}

class ChatActCommands : public talmosk::testing::CommandSurfaceTest {
 protected:
  // Builds the snake_case state document the commands read, with a status name and an optional
  // pending round.
  static Json state(const char* status, Json pending = nullptr) {
    return Json{{"session_id", "s1"},      {"project_id", "p1"},      {"thread_id", "t1"},
                {"status", status},        {"current_node", nullptr}, {"pending_chat_act_provider", std::move(pending)},
                {"abort_requested", false}};
  }
  // providerOutput is added only when one is given, so the two calls compared at the end of the
  // abort test differ in that key alone.
  Json resume(const Json& with, const std::string& entry, std::optional<Json> output = std::nullopt) {
    Json payload = {{"state", with}, {"entryNode", entry}};
    if (output) payload["providerOutput"] = *output;
    return ok("resume_chat_act_session_command", std::move(payload));
  }
};

// Only an object whose useChatRevise is the boolean true gets the redirect to
// start_design_session; a string "true", false, a missing request or an array get the plain
// retirement text.
TEST_F(ChatActCommands, RetiredStartAndRefusedEntries) {
  const std::string first =
      "chat_act context revise is retired. Use start_design_session with productionActRequest (runChapterProduction).";
  const std::string second = "start_chat_act_session_command is retired; context /revise uses production_graph only.";
  const Json base = {{"projectId", "p1"}, {"projectPath", "/nowhere"}, {"threadId", "t1"}};
  const auto start = [&](std::optional<Json> request) {
    Json payload = base;
    if (request) payload["chatActRequest"] = *request;
    return refused("start_chat_act_session_command", std::move(payload));
  };
  EXPECT_EQ(start(Json{{"useChatRevise", true}}), first);
  EXPECT_EQ(start(Json{{"useChatRevise", "true"}}), second);
  EXPECT_EQ(start(Json{{"useChatRevise", false}}), second);
  EXPECT_EQ(start(std::nullopt), second);
  EXPECT_EQ(start(Json::array({Json{{"useChatRevise", true}}})), second);

  // Entry names are matched exactly: other node names, a different case, surrounding spaces and
  // the empty string are all refused with the name echoed back.
  for (const char* entry : {"await_chat_act_provider", "complete", "resolve_goal", "Harness_review", " harness_review",
                            "harness_review ", ""}) {
    EXPECT_EQ(refused("resume_chat_act_session_command", {{"state", state("running")}, {"entryNode", entry}}),
              std::string("unknown chat-act resume entry node: ") + entry);
  }
  // The state is read before the entry.
  EXPECT_EQ(refused("resume_chat_act_session_command", {{"state", Json::array({1})}, {"entryNode", "nope"}}),
            "invalid chat-act state: invalid type: integer `1`, expected a string");
  // rfind with position 0 tests whether the error begins with the prefix.
  EXPECT_EQ(refused("abort_chat_act_session_command", {{"state", "x"}}).rfind("invalid chat-act state: ", 0), 0u);
}

// Aborting a failed state still succeeds: the result is ok, the state becomes cancelled with
// abort_requested true, and only resume responses carry nativeChatActSessionEnabled.
TEST_F(ChatActCommands, AbortThenResumeAndTheIgnoredProviderOutput) {
  const Json failed = ok("abort_chat_act_session_command", {{"state", state("failed")}});
  EXPECT_EQ(failed["success"], true);
  EXPECT_FALSE(failed.contains("nativeChatActSessionEnabled"));
  EXPECT_EQ(failed["result"]["ok"], true);
  EXPECT_EQ(failed["result"]["state"]["status"], "cancelled");
  EXPECT_EQ(failed["result"]["state"]["abort_requested"], true);

  // A running state with a pending round asks for a finalize after abort and is not reported as
  // interrupted.
  const Json pending =
      ok("abort_chat_act_session_command", {{"state", state("running", {{"provider_round_messages", {"m"}}})}});
  EXPECT_EQ(pending["result"]["needsChatActFinalize"], true);
  EXPECT_EQ(pending["result"]["interrupted"], false);

  // Resuming the aborted state keeps it cancelled at the entry it was given and clears the pending
  // round, so no finalize is needed any more.
  const Json resumed = resume(pending["result"]["state"], "persist_proposal");
  EXPECT_EQ(resumed["nativeChatActSessionEnabled"], true);
  EXPECT_EQ(resumed["result"]["state"]["status"], "cancelled");
  EXPECT_EQ(resumed["result"]["state"]["current_node"], "persist_proposal");
  EXPECT_EQ(resumed["result"]["state"]["pending_chat_act_provider"], nullptr);
  EXPECT_EQ(resumed["result"]["needsChatActFinalize"], false);

  // At interrupt_compare a provider output changes nothing: both responses are equal, and the node
  // stays at the entry.
  EXPECT_EQ(resume(state("running"), "interrupt_compare", Json{{"text", "ignored"}}),
            resume(state("running"), "interrupt_compare"));
  EXPECT_EQ(resume(state("running"), "interrupt_compare")["result"]["state"]["current_node"], "interrupt_compare");
}

}  // namespace graph_test
}  // namespace talmosk::chat_act
