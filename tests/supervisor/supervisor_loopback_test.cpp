// The supervisor as the page drives it through the loopback shell: a chat
// turn wrapped in a dispatched hand-off and its observed outcome, the
// parent-run guard of a cloud consult start, and bulk import through a
// zenity stand-in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "support/build_paths.hpp"
#include "support/loopback_command_fixture.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::testing {
namespace supervisor_loopback_test {

using core::Json;
using provider::Api;

// Fixture that hands the back-end worker's build path to the loopback command base, and splits
// each shell answer into its value or its error text.
class SupervisorLoopbackTest : public LoopbackCommandTest {
 protected:
  SupervisorLoopbackTest() : LoopbackCommandTest(talmosk::testing::backend_path()) {}
  // Posts the command and returns the answer's "value" member. If "ok" is missing or not true, it
  // records a non-fatal failure that shows the command and the whole answer. The test then goes on
  // with a null Json.
  Json value(const std::string& cmd, const Json& args) const {
    const Json answer = post(cmd, args);
    EXPECT_EQ(answer.value("ok", false), true) << cmd << ": " << answer.dump();
    return answer.value("value", Json());
  }
  // Mirrors value(): a missing "ok" counts as true here, so an answer without the flag also fails
  // the expectation. Returns "" when the answer has no "error" member.
  std::string error(const std::string& cmd, const Json& args) const {
    const Json answer = post(cmd, args);
    EXPECT_EQ(answer.value("ok", true), false) << cmd << ": " << answer.dump();
    return answer.value("error", "");
  }
};

// The refused dispatch must leave no run behind. The accepted dispatch's parentRunId must reach
// the chat start. Observing the child run as completed must update that single run.
TEST_F(SupervisorLoopbackTest, AChatTurnRunsUnderADispatchedHandOffAndReportsItsOutcome) {
  const Json thread = value("create_chat_thread", {{"projectId", "proj-s"}, {"projectType", "translation"}});
  const std::string thread_id = thread["thread"]["id"];
  const Json scope{{"projectId", "proj-s"}, {"threadId", thread_id}};

  // With budgetImpossible readiness the shell call itself succeeds, which value() checks. The
  // refusal appears only as ok false inside the command's value.
  const Json refused = value("dispatch_supervisor_handoff_command",
                             {{"input", {{"entryPoint", "chatSendMessageStream"},
                                         {"readiness", {{"budgetImpossible", true}}},
                                         {"scope", scope}}}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "Consult thread cannot fit within the context budget.");
  // The refused hand-off registered no supervisor run for the project.
  EXPECT_EQ(value("list_supervisor_runs_command", {{"projectId", "proj-s"}})["runs"], Json::array());

  const Json dispatched = value("dispatch_supervisor_handoff_command",
                                {{"input", {{"entryPoint", "chatSendMessageStream"}, {"readiness", Json::object()},
                                            {"scope", scope}}}});
  // ASSERT, so that parentRunId is never read from a dispatch that failed.
  ASSERT_EQ(dispatched["ok"], true) << dispatched.dump();
  const std::string parent = dispatched["parentRunId"];

  // The mocked stream sends one text event, then a "stop" finish. It is registered on the chat
  // path before the send, so the streaming request finds it.
  MockSseScript reply;
  reply.payloads = {provider::text_event(Api::Chat, "Cut the opening."), provider::finish_event(Api::Chat, "stop")};
  server_.reply_sse(provider::kChatPath, std::move(reply));
  // supervisorParentRunId ties this turn to the dispatched hand-off. The run id the send returns
  // becomes the child run reported below.
  const Json sent = value("chat_send_message_stream",
                          {{"projectPath", project_.path().string()}, {"projectId", "proj-s"},
                           {"projectType", "translation"}, {"threadId", thread_id}, {"content", "Shorten it."},
                           {"settings", {{"apiKey", provider::kOpenAiKey}, {"modelId", "gpt-test"}}},
                           {"supervisorParentRunId", parent}});
  const std::string run_id = sent["result"]["runId"];
  // Exactly one start reached the port, and it carries the dispatched parent id.
  ASSERT_EQ(port_.starts().size(), 1u);
  EXPECT_EQ(port_.starts()[0].supervisor_parent_run_id, parent);
  const Json messages = value("list_chat_messages", {{"threadId", thread_id}, {"projectId", "proj-s"}})["messages"];
  // After one send the thread holds two messages, so the streamed reply was stored as well as the
  // user's message.
  ASSERT_EQ(messages.size(), 2u);

  // Reporting the child run as completed leaves the supervisor no further step, so nextAction is
  // kind "none".
  const Json observed = value("observe_supervisor_handoff_command",
                              {{"input", {{"parentRunId", parent}, {"status", "completed"}, {"childRunId", run_id}}}});
  EXPECT_EQ(observed["nextAction"], (Json{{"kind", "none"}}));
  // Still one run: the observation updated the dispatched run, setting its status and recording
  // the child run id in its scope, rather than adding a run.
  const Json runs = value("list_supervisor_runs_command", {{"projectId", "proj-s"}})["runs"];
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["status"], "completed");
  EXPECT_EQ(runs[0]["scope"]["childRunId"], run_id);
}

// The same consult start is tried three times. Without a parent id it fails with the REQUIRED
// error, and with an id never dispatched it fails with the UNKNOWN error. Only the id returned by
// a dispatch succeeds.
TEST_F(SupervisorLoopbackTest, ACloudConsultStartNeedsTheDispatchedParentRun) {
  const Json start{{"projectId", "proj-s"}, {"projectPath", project_.path().string()}, {"threadId", "t1"},
                   {"userMessage", "Hello"}, {"settings", {{"aiProvider", "openai"}, {"modelId", "gpt-test"}}}};
  EXPECT_EQ(error("start_consult_session_command", start),
            "SEC_SUPERVISOR_PARENT_RUN_REQUIRED: supervisorParentRunId is required for cloud provider profiles.");
  Json unknown = start;
  unknown["supervisorParentRunId"] = "never-dispatched";
  EXPECT_EQ(error("start_consult_session_command", unknown),
            "SEC_SUPERVISOR_PARENT_RUN_UNKNOWN: supervisorParentRunId is not registered.");
  // A "consult" dispatch with a project-only scope registers the parent run id that the third
  // start then uses.
  const Json dispatched =
      value("dispatch_supervisor_handoff_command",
            {{"input", {{"entryPoint", "consult"}, {"readiness", Json::object()}, {"scope", {{"projectId", "proj-s"}}}}}});
  Json known = start;
  known["supervisorParentRunId"] = dispatched["parentRunId"];
  EXPECT_EQ(value("start_consult_session_command", known)["success"], true);
}

// A script named zenity is put first on PATH. The import reads its output as the chosen file.
// Deleting the answer file makes the same command report a cancelled import.
TEST_F(SupervisorLoopbackTest, BulkImportAsksZenityAndAnswersTheChapters) {
  TempDir tools;
  const auto zenity = tools / "zenity";
  const auto answer = tools / "answer";
  // The script prints the answer file's contents. Once that file is gone, cat fails and the script
  // exits 1.
  write_file(zenity, "#!/bin/sh\ncat \"" + answer.string() + "\" 2>/dev/null || exit 1\n");
  ::chmod(zenity.c_str(), 0755);
  // The tools folder goes ahead of the existing PATH, so this zenity is found before any installed
  // one. A null getenv result is treated as an empty PATH.
  ScopedEnv path{"PATH", tools.path().string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")};
  ScopedEnv display{"DISPLAY", ":99"};

  std::string book;
  // Each chapter has a "## Chapter i" heading and 120 copies of letter 'a' + i % 26. For example,
  // i=1 gives 'b', i=25 gives 'z' and i=26 gives 'a', so chapters 26 apart share their text.
  for (int i = 1; i <= 40; ++i) {
    book += "## Chapter " + std::to_string(i) + "\n\n" + std::string(120, static_cast<char>('a' + i % 26)) + "\n\n";
  }
  const auto file = project_ / "novel.md";
  write_file(file, book);
  // The answer file holds the novel's path, ending in a newline, as the dialog's selection.
  write_file(answer, file.string() + "\n");
  const Json imported = value("bulk_import", Json::object());
  EXPECT_EQ(imported["fileName"], "novel.md");
  // One chapter per "## Chapter" heading: 40.
  ASSERT_EQ(imported["chapters"].size(), 40u);
  for (int i = 1; i <= 40; ++i) {
    const std::string original = imported["chapters"][i - 1]["original"];
    EXPECT_NE(original.find(std::string(120, static_cast<char>('a' + i % 26))), std::string::npos) << i;
  }

  // Saving the imported chapters as chapters.json and loading the workspace again returns all 40,
  // so the import's output round-trips through the workspace files.
  value("save_project_workspace", {{"projectPath", project_.path().string()},
                                   {"files", {{"project.json", {{"id", "proj-s"}}}, {"chapters.json", imported["chapters"]}}}});
  EXPECT_EQ(value("load_project_workspace", {{"projectPath", project_.path().string()}})["chapters"].size(), 40u);

  std::filesystem::remove(answer);  // zenity exits 1: the dialog was cancelled
  EXPECT_EQ(error("bulk_import", Json::object()), "Import cancelled.");
}

}  // namespace supervisor_loopback_test
}  // namespace talmosk::testing
