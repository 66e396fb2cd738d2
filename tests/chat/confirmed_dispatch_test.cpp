// A chat message that the egress guard holds for a person under
// enforce_all, as the page goes through it on the loopback shell: the send
// answers a confirmation id and sends nothing, the person confirms it, and
// the same message sent again reaches the model once. The turn runs through
// the studio's own consult graph, so the history the retry carries is the
// one a real turn carries.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "chat/consult_graph_port.hpp"
#include "chat/consult_session_port.hpp"
#include "support/build_paths.hpp"
#include "support/loopback_command_fixture.hpp"

namespace talmosk::testing {
namespace confirmed_dispatch_test {

using core::Json;
using provider::Api;

constexpr const char* kDestructive = "Please delete all chapters of the project.";

class ConfirmedDispatchTest : public LoopbackCommandTest {
 protected:
  ConfirmedDispatchTest() : LoopbackCommandTest(talmosk::testing::backend_path()) {
    chat::set_consult_session_port(chat::consult_graph_session_port());
  }

  Json value(const std::string& cmd, const Json& args) const {
    const Json answer = post(cmd, args);
    EXPECT_EQ(answer.value("ok", false), true) << cmd << ": " << answer.dump();
    return answer.value("value", Json());
  }

  // One turn as the page sends it: a dispatched hand-off, then the send.
  Json send(const std::string& thread, const std::string& content) const {
    const Json handoff = value("dispatch_supervisor_handoff_command",
                               {{"input", {{"entryPoint", "chatSendMessageStream"},
                                           {"readiness", {{"missingProvider", false}, {"budgetImpossible", false}}},
                                           {"scope", {{"projectId", "proj-c"}, {"threadId", thread}}}}}});
    return post("chat_send_message_stream",
                {{"projectPath", project_.path().string()}, {"projectId", "proj-c"}, {"projectType", "translation"},
                 {"threadId", thread}, {"content", content}, {"displayContent", content},
                 {"settings", {{"apiKey", provider::kOpenAiKey}, {"modelId", "gpt-test"}}},
                 {"supervisorParentRunId", handoff.value("parentRunId", "")}});
  }

  static std::string failure_text(const Json& answer) {
    if (answer.value("ok", false) == false) return answer.value("error", "");
    const Json result = answer.value("value", Json::object()).value("result", Json::object());
    return result.value("ok", true) ? std::string() : result.value("error", "");
  }

  static std::string confirm_id_of(const std::string& text) {
    static const std::regex id("confirmId=([0-9a-f-]{36})");
    std::smatch found;
    return std::regex_search(text, found, id) ? found[1].str() : std::string();
  }

  void reply_with(const std::string& text) const {
    MockSseScript reply;
    reply.payloads = {provider::text_event(Api::Responses, text), provider::finish_event(Api::Responses, "completed")};
    server_.reply_sse(provider::kResponsesPath, std::move(reply));
  }

  Json messages(const std::string& thread) const {
    return value("list_chat_messages", {{"threadId", thread}, {"projectId", "proj-c"}})["messages"];
  }

  ScopedEnv enforce_all_{"TAL_MOSK_SUPERVISOR_EGRESS_MODE", "enforce_all"};
};

TEST_F(ConfirmedDispatchTest, AConfirmedMessageSentAgainReachesTheModelOnce) {
  const std::string thread = value("create_chat_thread", {{"projectId", "proj-c"}, {"projectType", "translation"}})
                                 ["thread"]["id"];
  const std::size_t before = requests_so_far();

  const std::string held = failure_text(send(thread, kDestructive));
  EXPECT_TRUE(held.starts_with("SEC_DESTRUCTIVE_ACTION: context egress requires human confirmation before provider "
                               "dispatch. confirmId="))
      << held;
  const std::string confirm_id = confirm_id_of(held);
  ASSERT_FALSE(confirm_id.empty()) << held;
  EXPECT_EQ(requests_so_far(), before);

  const Json confirmed = value("confirm_supervisor_pending_command", {{"input", {{"confirmId", confirm_id}}}});
  EXPECT_EQ(confirmed["status"], "confirmed") << confirmed.dump();

  reply_with("Deleting chapters is not something I can do from here.");
  const Json retried = send(thread, kDestructive);
  EXPECT_EQ(failure_text(retried), "") << retried.dump();
  ASSERT_EQ(requests_so_far(), before + 1);
  // The model reads the message once: the failed attempt's stored copy is not history.
  const std::string body = server_.requests().back().body;
  const std::size_t first = body.find("delete all chapters");
  ASSERT_NE(first, std::string::npos) << body;
  EXPECT_EQ(body.find("delete all chapters", first + 1), std::string::npos) << body;
}

}  // namespace confirmed_dispatch_test
}  // namespace talmosk::testing
