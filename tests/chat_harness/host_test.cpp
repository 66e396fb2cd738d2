/*
 * Checks the chat harness host methods through three routes: the direct dispatcher, the runtime
 * host bridge, and a scripted backend worker that sends host requests. It also runs eight threads
 * that capture and gate at once. Most expected values are computed by calling
 * capture_proposals_from_reply or the dispatcher itself, so the tests pin down routing and
 * argument reading rather than fixed output. Every fixture test starts with the harness methods
 * registered in SetUp and with XDG_DATA_HOME pointed at a fresh temporary directory.
 */
#include "chat_harness/host.hpp"

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chat_harness/harness_test_support.hpp"
#include "chat_harness/proposal_capture.hpp"
#include "chat_harness/skill_output.hpp"
#include "runtime/host_methods.hpp"
#include "runtime/worker_bridge.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::chat_harness {
namespace host_test {

using core::Json;
using testing::findings;

class ChatHarnessHost : public ::testing::Test {
 protected:
  // Each test needs the harness methods registered before the runtime bridge or a worker can reach
  // them.
  void SetUp() override { register_chat_harness_host_methods(); }
  void TearDown() override {
    // Registers nullptr under the three harness method names, so the handlers installed by SetUp
    // do not carry over into later tests.
    runtime::register_host_methods({runtime::host_methods::kChatHarnessRunResponse,
                                    runtime::host_methods::kChatHarnessCaptureProposals,
                                    runtime::host_methods::kChatHarnessRunSkillOutputGate},
                                   nullptr);
  }

  // Must stay declared before data_home_, because members are built in declaration order. That way
  // the directory exists when its path is read, and on teardown the variable is restored before
  // the directory goes away.
  talmosk::testing::TempDir data_dir_;
  talmosk::testing::ScopedEnv data_home_{"XDG_DATA_HOME", data_dir_.path().string()};
};

TEST_F(ChatHarnessHost, MethodsReadTheirArguments) {
  struct Row {
    const char* name;
    std::string method;
    Json payload;
    std::vector<std::string> expected;  // findings of the report
  };
  // A payload that is not an object reads like an empty one. For the gate, a
  // forcedProposalJsonRetry that is present but not a boolean counts as false and keeps the older
  // forcedWorldJsonRetry from applying, while that older flag alone still blocks.
  // hasWorldProposals satisfies a world template, and a supplied proposalCapture with a targeted
  // world item clears a world.patch_entries template.
  const std::vector<Row> rows = {
      {"empty response", "chat_harness_run_response", Json::object(), {"blocked:chat.response.empty"}},
      {"no manifest means no chapters", "chat_harness_run_response",
       Json{{"assistantText", "Here are the entities I found."}, {"userMessage", "extract new entities"}},
       {"warning:chat.world.extract_without_attach"}},
      {"a payload that is not an object", "chat_harness_run_response", Json("text"), {"blocked:chat.response.empty"}},
      {"legacy world flag satisfies world", "chat_harness_run_skill_output_gate",
       Json{{"consultTemplateId", "world.proposal"}, {"forcedProposalJsonRetry", true}, {"hasWorldProposals", true}}, {}},
      {"no world proposals", "chat_harness_run_skill_output_gate",
       Json{{"consultTemplateId", "world.proposal"}, {"forcedProposalJsonRetry", true}, {"hasWorldProposals", false}},
       {"blocked:chat.response.required_world_json_missing"}},
      {"a present forced flag of another type is false", "chat_harness_run_skill_output_gate",
       Json{{"consultTemplateId", "world.proposal"}, {"forcedProposalJsonRetry", "true"}, {"forcedWorldJsonRetry", true}},
       {}},
      {"the older forced flag", "chat_harness_run_skill_output_gate",
       Json{{"consultTemplateId", "world.proposal"}, {"forcedWorldJsonRetry", true}},
       {"blocked:chat.response.required_world_json_missing"}},
      {"a given capture wins", "chat_harness_run_skill_output_gate",
       Json{{"consultTemplateId", "world.patch_entries"}, {"forcedProposalJsonRetry", true}, {"hasWorldProposals", true},
            {"proposalCapture", {{"world", Json::array({Json{{"targetEntryId", "e1"}}})}}}},
       {}},
  };
  for (const Row& row : rows) {
    const auto answer = dispatch_chat_harness_host_method(row.method, row.payload);
    // ASSERT stops at the first row whose dispatch fails and prints the row name with the error.
    ASSERT_TRUE(answer.has_value()) << row.name << ": " << answer.error();
    EXPECT_EQ(findings(*answer), row.expected) << row.name;
  }
  // rawText is present but is a number, so it is read as empty text and the JSON block in
  // assistantText is never captured.
  const auto captured = dispatch_chat_harness_host_method(
      "chat_harness_capture_proposals", Json{{"rawText", 5}, {"assistantText", "```json\n{\"field\":\"tone\",\"suggestedText\":\"x\"}\n```"}});
  EXPECT_EQ(captured.value(), capture_proposals_from_reply("", false)) << "a present rawText decides";
  // With no rawText, assistantText is captured and strictProposalDisplay is passed on as the
  // strict flag.
  const std::string reply = "Prose.\n```json\n{\"field\":\"tone\",\"suggestedText\":\"x\"}\n```";
  EXPECT_EQ(dispatch_chat_harness_host_method("chat_harness_capture_proposals",
                                              Json{{"assistantText", reply}, {"strictProposalDisplay", true}})
                .value(),
            capture_proposals_from_reply(reply, true));
  // Names must match exactly: a prefix, a capital letter or a trailing space is refused, and the
  // error repeats the name as given.
  for (const char* refused : {"chat_harness_run", "Chat_harness_run_response", "chat_harness_run_response "}) {
    EXPECT_EQ(dispatch_chat_harness_host_method(refused, Json::object()),
              core::fail("unsupported chat harness host method: " + std::string(refused)));
  }
}

TEST_F(ChatHarnessHost, TheHostBridgeForwardsToTheDispatcher) {
  const Json payload{{"assistantText", "I have updated the chapter."}};
  // The bridge gives the same result, success or error, as calling the dispatcher directly.
  EXPECT_EQ(runtime::dispatch_host_db_request("chat_harness_run_response", payload),
            dispatch_chat_harness_host_method("chat_harness_run_response", payload));
  // A style template with a forced retry and no captured proposal blocks on the proposal JSON
  // rule, not the world one.
  const auto gate = runtime::dispatch_host_db_request("chat_harness_run_skill_output_gate",
                                                 Json{{"consultTemplateId", "style.proposal"}, {"forcedProposalJsonRetry", true}});
  EXPECT_EQ(findings(gate.value()), std::vector<std::string>{"blocked:chat.response.required_proposal_json_missing"});
  // A null payload reads like an empty object: there is nothing to capture and strict display is
  // off.
  EXPECT_EQ(runtime::dispatch_host_db_request("chat_harness_capture_proposals", nullptr).value(),
            capture_proposals_from_reply("", false));
}

TEST_F(ChatHarnessHost, AWorkerReachesTheMethodsThroughItsHostRequests) {
  // Points the backend at the test worker; the next line unsets the read-only worker variable for
  // this test.
  const talmosk::testing::ScopedEnv worker("TAL_MOSK_BACKEND_EXE", talmosk::testing::test_worker_path());
  const talmosk::testing::ScopedEnv readonly("TAL_MOSK_READONLY_WORKER", std::nullopt);
  // Stops any running worker, so the next call starts one that sees the environment set above.
  runtime::stop_backend_workers();
  // Builds a script step that tells the worker to send one host request with the given id, method
  // and payload.
  const auto host = [](const char* id, const char* method, Json payload) {
    return Json{{"do", "host"}, {"request", {{"id", id}, {"method", method}, {"payload", std::move(payload)}}}};
  };
  const Json script{{"steps", Json::array({host("h1", "chat_harness_run_response", Json::object()),
                                           host("h2", "chat_harness_capture_proposals", {{"rawText", "Hi."}}),
                                           host("h3", "chat_harness_run_skill_output_gate",
                                                {{"consultTemplateId", "world.proposal"}, {"hasWorldProposals", true}}),
                                           Json{{"do", "reply_received"}}})}};
  const auto answer = runtime::call_backend_worker("scripted", script);
  // The worker is stopped before the asserts, so it does not outlive this test even when an assert
  // returns early.
  runtime::stop_backend_workers();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Each received entry is the compact JSON line of a hostResponse that carries the request id and
  // the method result.
  const auto line = [](const char* id, const Json& result) {
    return core::to_compact_json(Json{{"hostResponse", {{"id", id}, {"result", result}}}});
  };
  // h3 passes with no issues or warnings, because hasWorldProposals satisfies the world template
  // and no retry was forced.
  EXPECT_EQ(answer->at("received"),
            Json::array({line("h1", *dispatch_chat_harness_host_method("chat_harness_run_response", Json::object())),
                         line("h2", capture_proposals_from_reply("Hi.", false)),
                         line("h3", Json{{"ok", true}, {"issues", Json::array()}, {"warnings", Json::array()}})}));
}

TEST_F(ChatHarnessHost, EightThreadsCaptureAndGateAtOnce) {
  // The reply holds a fenced array with one world item and one style item, then a world-extract
  // marker followed by a chapterIds object.
  const std::string reply =
      "Proposals below.\n```json\n[{\"kind\":\"world\",\"entry\":{\"canonicalName\":\"Mira\",\"type\":\"character\"}},"
      "{\"kind\":\"style\",\"field\":\"tone\",\"suggestedText\":\"Dry.\"}]\n```\n"
      "<!-- tal-mosk:world-extract-suggestion -->{\"chapterIds\":[\"c1\"]}";
  // The gate gets the reply text itself, a forcedRetry flag and a world bible with one entry of
  // another name.
  const Json gate_input{{"consultTemplateId", "world.proposal"}, {"assistantText", reply}, {"forcedRetry", true},
                        {"worldBible", {{"entries", Json::array({Json{{"id", "e1"}, {"canonicalName", "Marko"}}})}}}};
  constexpr int kThreads = 8;
  // The latch releases all eight threads together, so their first calls overlap.
  std::latch start(kThreads);
  // Each thread writes only its own slot in captures and gates, so no lock is needed; the slots
  // are read only after every join.
  std::vector<Json> captures(kThreads);
  std::vector<Json> gates(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();  // first use of the patterns and specs on every thread at once
      // Even-numbered threads use strict display and odd-numbered ones do not, so both variants
      // run concurrently.
      captures[i] = capture_proposals_from_reply(reply, i % 2 == 0);
      gates[i] = run_skill_output_gate(gate_input);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(captures[i], capture_proposals_from_reply(reply, i % 2 == 0)) << i;
    EXPECT_EQ(gates[i], gates[0]) << i;
  }
  EXPECT_TRUE(gates[0].at("ok").get<bool>());
  // One world item is captured from the fenced array, and the marker object supplies the
  // worldExtract chapter ids.
  EXPECT_EQ(gates[0].at("proposalCapture").at("world").size(), 1u);
  EXPECT_EQ(gates[0].at("proposalCapture").at("worldExtract").at("chapterIds"), Json::array({"c1"}));
}

}  // namespace host_test
}  // namespace talmosk::chat_harness
