// The Literary Assistant reads the chapter it is asked about, through the
// studio's own consult graph and the loopback shell as the page sends a turn:
// a twenty-chapter English → German project, a question that mentions
// "@Chapter 1", and the strict mock provider playing a tool-calling model
// (support/mock_tool_model.hpp) on the local server, on an OpenAI profile
// (the cloud origins pointed at the mock; the turn speaks Responses) and on
// a local server that refuses tools. Each turn's first request carries the chapter's text, the
// model's read_chapter call is answered in the next round, and the answer
// quoting the chapter streams to the page before the send returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/consult_graph_port.hpp"
#include "chat/consult_session_port.hpp"
#include "provider/client/local_adapter.hpp"
#include "support/build_paths.hpp"
#include "support/loopback_command_fixture.hpp"
#include "support/mock_tool_model.hpp"
#include "support/sse_stream_reader.hpp"

namespace talmosk::testing {
namespace assistant_reads_chapter_test {

using core::Json;

constexpr const char* kQuestion = "How do I carry the irony of the opening of @Chapter 1 into German?";
constexpr const char* kOpening = "The mayor of Lindholm praised the flood for its punctuality.";
constexpr std::size_t kChapters = 20;
constexpr std::size_t kDeclaredTools = 11;

std::string chapter_id(std::size_t n) { return "ch-" + std::to_string(n); }

// The page's event stream, open for a test; the shell stops before the stream closes.
struct PageEvents {
  explicit PageEvents(LoopbackShell& shell) : reader(shell.server()->port(), shell.headers()), server(shell.server()) {}
  ~PageEvents() { server->stop(); }
  StreamReader reader;
  shell::LoopbackServer* server;
};

class AssistantReadsChapterTest : public LoopbackCommandTest {
 protected:
  AssistantReadsChapterTest() : LoopbackCommandTest(talmosk::testing::backend_path()) {
    chat::set_consult_session_port(chat::consult_graph_session_port());
    provider::forget_local_tool_refusals();
    write_file(project_ / "project.json",
               R"({"id":"proj-r","name":"Lindholm","projectType":"translation","language_from":"en","language_to":"de"})");
    Json chapters = Json::array();
    for (std::size_t n = 1; n <= kChapters; ++n) {
      const std::string opening = n == 1 ? kOpening : "Chapter " + std::to_string(n) + " begins in the rain.";
      chapters.push_back({{"id", chapter_id(n)},
                          {"title", "Part " + std::to_string(n)},
                          {"original", opening + " The river kept its own counsel."},
                          {"translated", ""}});
    }
    write_file(project_ / "chapters.json", chapters.dump());
  }
  void TearDown() override {
    server_.respond_with(provider::kChatPath, nullptr);
    server_.respond_with(provider::kResponsesPath, nullptr);
    local_.respond_with(provider::kChatPath, nullptr);
    LoopbackCommandTest::TearDown();
    EXPECT_EQ(local_.violations(), std::vector<std::string>());
  }

  static std::vector<std::string> chapter_ids() {
    std::vector<std::string> ids;
    for (std::size_t n = 1; n <= kChapters; ++n) ids.push_back(chapter_id(n));
    return ids;
  }

  // One turn as the page sends it: a dispatched hand-off (a cloud profile needs its parent run), then the send.
  Json send(const std::string& thread, const Json& settings, const std::string& question = kQuestion) const {
    const Json handoff = post("dispatch_supervisor_handoff_command",
                              {{"input", {{"entryPoint", "chatSendMessageStream"},
                                          {"readiness", {{"missingProvider", false}, {"budgetImpossible", false}}},
                                          {"scope", {{"projectId", "proj-r"}, {"threadId", thread}}}}}});
    return post("chat_send_message_stream",
                {{"projectPath", project_.path().string()},
                 {"projectId", "proj-r"},
                 {"projectType", "translation"},
                 {"threadId", thread},
                 {"content", question},
                 {"displayContent", question},
                 {"settings", settings},
                 {"supervisorParentRunId", handoff.value("value", Json::object()).value("parentRunId", "")}});
  }

  Json local_settings() const {
    return {{"aiProvider", "local"},
            {"localServerPort", local_.port()},
            {"activeLocalModelId", "llama-3"},
            {"providerRetry", {{"maxAttempts", 1}}}};
  }

  static std::size_t declared_tools(const Json& body) {
    const Json* tools = core::find_key(body, "tools");
    return tools != nullptr && tools->is_array() ? tools->size() : 0;
  }

  MockProviderServer local_{MockProviderServer::Options{.kind = MockProviderServer::Kind::Local}};
};

TEST_F(AssistantReadsChapterTest, TheAnswerQuotesTheChapterOnEveryRoute) {
  struct Route {
    const char* name;
    bool cloud;
    bool refuse_tools;
  };
  const Route routes[] = {
      {"local server", false, false},
      {"OpenAI profile", true, false},
      {"local server without tool support", false, true},
  };
  PageEvents page(*shell_);
  StreamReader& events = page.reader;
  ASSERT_TRUE(events.wait_for(StreamReader::kOpened));
  const std::string expected_answer = mock_tool_model_answer(std::string("Source:\n") + kOpening);

  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    MockProviderServer& mock = route.cloud ? server_ : local_;
    const std::size_t before = mock.requests().size();
    // One model for the turn, whichever dialect the route speaks (an OpenAI chat turn takes Responses).
    const MockProviderServer::Responder model =
        mock_tool_model({.chapter_ids = chapter_ids(), .refuse_tools = route.refuse_tools});
    mock.respond_with(provider::kChatPath, model);
    if (route.cloud) mock.respond_with(provider::kResponsesPath, model);
    const Json created = post("create_chat_thread", {{"projectId", "proj-r"}, {"projectType", "translation"}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const std::string thread = created["value"]["thread"]["id"];
    const Json settings =
        route.cloud ? Json{{"apiKey", provider::kOpenAiKey}, {"modelId", "gpt-test"}} : local_settings();

    const Json answer = send(thread, settings);
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    const Json& result = answer["value"]["result"];
    ASSERT_NE(result.value("ok", true), false) << result.dump();
    EXPECT_EQ(result.value("assistantText", ""), expected_answer) << result.dump();

    std::vector<RecordedRequest> requests = mock.requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
    // Tools declared: the call and its answer. Tools refused: the refusal and the plain ask.
    ASSERT_EQ(requests.size(), 2u);
    const Json first = requests[0].json();
    const Json second = requests[1].json();
    EXPECT_NE(requests[0].body.find(kOpening), std::string::npos) << "the first request lacks the chapter";
    EXPECT_EQ(declared_tools(first), kDeclaredTools);
    EXPECT_EQ(first.value("stream", false), true);
    if (route.refuse_tools) {
      EXPECT_EQ(declared_tools(second), 0u);
      EXPECT_NE(requests[1].body.find(kOpening), std::string::npos) << "the plain ask lacks the chapter";
      EXPECT_EQ(requests[1].body.find("call them directly"), std::string::npos) << "tool protocol left in";
    } else if (route.cloud) {
      // The model's own call goes back with its arguments and its result.
      EXPECT_NE(requests[1].body.find(R"(\"chapterId\":\"ch-1\",\"field\":\"source\")"), std::string::npos)
          << requests[1].body;
    } else {
      // The local server takes both reads, the preflight one and the model's, as tool-form text.
      const std::string& body = requests[1].body;
      const std::size_t read = body.find("### Tool: read_chapter");
      ASSERT_NE(read, std::string::npos) << body;
      EXPECT_NE(body.find("### Tool: read_chapter", read + 1), std::string::npos) << body;
    }

    // The answer reached the page as chunks of the turn's run.
    const std::string run_id = result.value("runId", "");
    EXPECT_TRUE(events.wait_for(R"("runId":")" + run_id + R"(","type":"chat_chunk")")) << events.text();
    // The relay may join neighbouring deltas into one chunk: look for the middle piece's text, not its own event.
    const std::string third = Json(expected_answer.substr(expected_answer.size() / 3, expected_answer.size() / 3)).dump();
    EXPECT_TRUE(events.wait_for(third.substr(1, third.size() - 2))) << events.text();

    // The thread keeps the user's words, the mention with them.
    const Json listed = post("list_chat_messages", {{"threadId", thread}, {"projectId", "proj-r"}});
    ASSERT_EQ(listed["value"]["messages"].size(), 2u) << listed.dump();
    EXPECT_EQ(listed["value"]["messages"][0]["content"], kQuestion);
  }
}

// Naming the target language in the question changes nothing of what is
// read: an untranslated chapter is read from its source, a translated one
// with its source and its translation, whether the question says "into
// Burmese" or "into the target language".
TEST_F(AssistantReadsChapterTest, NamingTheTargetLanguageReadsTheSourceAsWell) {
  write_file(project_ / "project.json",
             R"({"id":"proj-r","name":"Lindholm","projectType":"translation","language_from":"en","language_to":"my"})");
  const std::string translation = "\u101B\u103E\u1004\u103A\u1018\u102F\u1004\u103A\u104B";
  PageEvents page(*shell_);
  ASSERT_TRUE(page.reader.wait_for(StreamReader::kOpened));
  local_.respond_with(provider::kChatPath, mock_tool_model({.chapter_ids = chapter_ids()}));
  // The first request of a turn about @Chapter 1.
  auto first_request = [&](const std::string& question) {
    const Json created = post("create_chat_thread", {{"projectId", "proj-r"}, {"projectType", "translation"}});
    const std::size_t before = local_.requests().size();
    const Json answer = send(created["value"]["thread"]["id"], local_settings(), question);
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    const std::vector<RecordedRequest> requests = local_.requests();
    return requests.size() > before ? requests[before].body : std::string();
  };
  const std::string questions[] = {"How do I carry the irony of the opening of @Chapter 1 into Burmese?",
                                   "How do I carry the irony of the opening of @Chapter 1 into the target language?",
                                   "Is the opening of @Chapter 1 hard to put into MM?"};
  for (const bool translated : {false, true}) {
    if (translated) {
      Json chapters = Json::parse(read_file(project_ / "chapters.json"));
      chapters[0]["translated"] = translation;
      write_file(project_ / "chapters.json", chapters.dump());
    }
    for (const std::string& question : questions) {
      SCOPED_TRACE(question + (translated ? " (translated)" : " (untranslated)"));
      const std::string body = first_request(question);
      EXPECT_NE(body.find(kOpening), std::string::npos) << "the first request lacks the source";
      EXPECT_EQ(body.find(translation) != std::string::npos, translated) << body;
    }
  }
}

}  // namespace assistant_reads_chapter_test
}  // namespace talmosk::testing
