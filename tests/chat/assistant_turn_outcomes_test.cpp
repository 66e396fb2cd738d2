// How a Literary Assistant turn ends when the writer's words, the chips or
// the model do not line up, through the studio's own consult graph and the
// loopback shell as the page sends a turn, with the strict mock provider
// playing a tool-calling local model (support/mock_tool_model.hpp) over a
// five-chapter English → German novel:
//
//  - the chapter the writer's words name is the one read and hinted, whether
//    a chip for another chapter is still attached or not;
//  - a model that asks for a read in every round answers from what it read
//    once its tools are taken away, and the thread keeps the question once;
//  - a failed turn keeps its question, and a retry stores no second copy;
//  - a turn that ends without an answer is stored with its sentence and what
//    a retry sends again, and the retry's model never sees that sentence;
//  - a world proposal asked for right after a style proposal takes the world
//    path, and without a chapter it is refused in words before any call;
//  - a local server that refuses tools is refused once per run, not per turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/consult_graph_port.hpp"
#include "chat/consult_session_port.hpp"
#include "provider/client/local_adapter.hpp"
#include "support/build_paths.hpp"
#include "support/loopback_command_fixture.hpp"
#include "support/mock_tool_model.hpp"

namespace talmosk::testing {
namespace assistant_turn_outcomes_test {

using core::Json;

// Each chapter opens differently, so a quote tells which one was read.
const std::vector<std::string> kOpenings{
    "Eliza Hartley watched the rain bead on the vicarage window.",
    "The ferryman at Lambton refused coins minted before the flood.",
    "Netherfield Park stood empty for the third winter running.",
    "A letter from Kent arrived folded into the shape of a swan.",
    "Nobody at the assembly admitted to owning the grey horse.",
};

std::string chapter_id(std::size_t n) { return "ch-" + std::to_string(n); }

std::string style_proposal_reply() {
  return "The narration drifts in register.\n\n```json\n"
         R"({"kind":"style","field":"toneRegister","suggestedText":"Dry, formal narration.","rationale":"Chapter 1 is dry."})"
         "\n```";
}

std::string world_proposal_reply() {
  return "```json\n"
         R"({"kind":"world","entry":{"id":"netherfield-park","canonicalName":"Netherfield Park","type":"location",)"
         R"("naming":{"sourceForms":["Netherfield Park"],"targetForms":[]},"content":{"source":{"description":"An empty estate."}},)"
         R"("confidence":"inferred"},"rationale":"Named in chapter 3.","sourceQuote":"Netherfield Park stood empty"})"
         "\n```";
}

// A streamed answer, as a local server sends it to the chat's streamed round.
MockSseScript streamed_answer(const std::string& content) {
  const auto chunk = [](const Json& delta, const Json& finish) {
    return Json{{"id", "scripted"},
                {"object", "chat.completion.chunk"},
                {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}}
        .dump();
  };
  MockSseScript script;
  script.payloads = {chunk({{"content", content}}, nullptr), chunk(Json::object(), "stop")};
  return script;
}

class AssistantTurnOutcomesTest : public LoopbackCommandTest {
 protected:
  AssistantTurnOutcomesTest() : LoopbackCommandTest(talmosk::testing::backend_path()) {
    chat::set_consult_session_port(chat::consult_graph_session_port());
    provider::forget_local_tool_refusals();
    write_file(project_ / "project.json",
               R"({"id":"proj-o","name":"Meryton","projectType":"translation","language_from":"en","language_to":"de"})");
    Json chapters = Json::array();
    for (std::size_t n = 1; n <= kOpenings.size(); ++n) {
      chapters.push_back({{"id", chapter_id(n)},
                          {"title", "Chapter " + std::to_string(n)},
                          {"original", kOpenings[n - 1] + " The day went on without her."},
                          {"translated", ""}});
    }
    write_file(project_ / "chapters.json", chapters.dump());
  }
  void TearDown() override {
    local_.respond_with(provider::kChatPath, nullptr);
    provider::forget_local_tool_refusals();
    LoopbackCommandTest::TearDown();
    EXPECT_EQ(local_.violations(), std::vector<std::string>());
  }

  std::string new_thread() const {
    const Json created = post("create_chat_thread", {{"projectId", "proj-o"}, {"projectType", "translation"}});
    return created["value"]["thread"]["id"];
  }

  // One turn as the page sends it: the chips go as contextChapterIds and as the hints' chapterIds.
  Json send(const std::string& thread, const std::string& content, const std::vector<std::string>& chips = {},
            const std::optional<std::string>& template_id = std::nullopt) const {
    Json args{{"projectPath", project_.path().string()},
              {"projectId", "proj-o"},
              {"projectType", "translation"},
              {"threadId", thread},
              {"content", content},
              {"displayContent", content},
              {"settings", local_settings()},
              {"contextChapterIds", chips},
              {"consultTurnHints", chips.empty() ? Json::object() : Json{{"chapterIds", chips}}}};
    if (template_id) args["consultTemplateId"] = *template_id;
    return post("chat_send_message_stream", args);
  }

  Json local_settings() const {
    return {{"aiProvider", "local"},
            {"localServerPort", local_.port()},
            {"activeLocalModelId", "llama-3"},
            {"providerRetry", {{"maxAttempts", 1}}}};
  }

  Json messages_of(const std::string& thread) const {
    return post("list_chat_messages", {{"threadId", thread}, {"projectId", "proj-o"}})["value"]["messages"];
  }

  // The requests since `before`.
  std::vector<RecordedRequest> requests_since(std::size_t before) const {
    std::vector<RecordedRequest> all = local_.requests();
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(before));
    return all;
  }

  static std::vector<std::string> chapter_ids() {
    std::vector<std::string> ids;
    for (std::size_t n = 1; n <= kOpenings.size(); ++n) ids.push_back(chapter_id(n));
    return ids;
  }

  MockProviderServer local_{MockProviderServer::Options{.kind = MockProviderServer::Kind::Local}};
};

TEST_F(AssistantTurnOutcomesTest, TheChapterTheWordsNameIsTheOneReadAndHinted) {
  const std::string question = "What happens at the start of chapter 3?";
  struct Case {
    const char* name;
    bool new_thread;
    std::vector<std::string> chips;
    const char* hint_line;
  };
  // After a question about @Chapter 1: its chip left on in the same thread, and a thread made with New.
  const Case cases[] = {
      {"the chip of chapter 1 still attached", false, {chapter_id(1)}, "Suggested chapter ids (hints only): ch-3, ch-1"},
      {"a new thread", true, {}, "Suggested chapter ids (hints only): ch-3\n"},
  };
  const std::string thread = new_thread();
  local_.respond_with(provider::kChatPath, mock_tool_model({.chapter_ids = chapter_ids()}));
  ASSERT_EQ(send(thread, "How is the irony of @Chapter 1 built?", {chapter_id(1)})["ok"], true);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    local_.respond_with(provider::kChatPath, mock_tool_model({.chapter_ids = chapter_ids()}));
    const std::size_t before = local_.requests().size();
    const Json answer = send(c.new_thread ? new_thread() : thread, question, c.chips);
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    const Json& result = answer["value"]["result"];
    EXPECT_EQ(result.value("assistantText", ""), mock_tool_model_answer("Source:\n" + kOpenings[2])) << result.dump();

    const std::vector<RecordedRequest> requests = requests_since(before);
    ASSERT_FALSE(requests.empty());
    const std::string& first = requests.front().body;
    EXPECT_NE(first.find(kOpenings[2]), std::string::npos) << "the first request lacks chapter 3";
    // The earlier answer, which quotes chapter 1, is history only in the thread it was given in.
    if (c.new_thread) {
      EXPECT_EQ(first.find(kOpenings[0]), std::string::npos) << "the first request carries chapter 1";
    }
    const std::string hint_line = Json(std::string(c.hint_line)).dump();
    EXPECT_NE(first.find(hint_line.substr(1, hint_line.size() - 2)), std::string::npos) << first;
  }
}

TEST_F(AssistantTurnOutcomesTest, AModelThatAlwaysCallsToolsAnswersFromWhatItReadOnce) {
  const std::string thread = new_thread();
  local_.respond_with(provider::kChatPath, mock_tool_model({.chapter_ids = chapter_ids(), .always_call_tools = true}));
  const std::size_t before = local_.requests().size();
  const Json answer = send(thread, "Which coins does the ferryman refuse in chapter 2, and why?");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json& result = answer["value"]["result"];
  ASSERT_NE(result.value("ok", true), false) << result.dump();
  EXPECT_EQ(result.value("assistantText", ""), mock_tool_model_answer("Source:\n" + kOpenings[1]));
  EXPECT_NE(result["responseHarness"].dump().find("chat.consult.read_limit"), std::string::npos) << result.dump();

  // Every round offers the tools, the closing one none and says why.
  const std::vector<RecordedRequest> requests = requests_since(before);
  ASSERT_GE(requests.size(), 3u);
  for (std::size_t i = 0; i + 1 < requests.size(); ++i) EXPECT_TRUE(requests[i].json().contains("tools")) << i;
  EXPECT_FALSE(requests.back().json().contains("tools"));
  EXPECT_NE(requests.back().body.find("[read_limit_reached]"), std::string::npos);

  const Json messages = messages_of(thread);
  ASSERT_EQ(messages.size(), 2u) << messages.dump();
  EXPECT_EQ(messages[0]["role"], "user");
  EXPECT_EQ(messages[1]["role"], "assistant");
}

TEST_F(AssistantTurnOutcomesTest, AFailedTurnKeepsItsQuestionAndARetryAddsNoCopy) {
  const std::string thread = new_thread();
  const std::string question = "Who owns the grey horse in chapter 5?";
  local_.reply_json(provider::kChatPath, Json{{"error", {{"message", "model is loading"}}}}, 503);
  const Json failed = send(thread, question);
  ASSERT_EQ(failed["ok"], true) << failed.dump();
  EXPECT_EQ(failed["value"]["result"].value("ok", true), false) << failed.dump();
  ASSERT_EQ(messages_of(thread).size(), 1u);

  local_.respond_with(provider::kChatPath, mock_tool_model({.chapter_ids = chapter_ids()}));
  const Json retried = send(thread, question);
  ASSERT_EQ(retried["ok"], true) << retried.dump();
  const Json messages = messages_of(thread);
  ASSERT_EQ(messages.size(), 2u) << messages.dump();
  EXPECT_EQ(messages[0]["content"], question);
  EXPECT_EQ(messages[1]["role"], "assistant");
}

TEST_F(AssistantTurnOutcomesTest, ATurnWithoutAnAnswerIsStoredWithItsSentenceAndRetriedOnce) {
  const std::string thread = new_thread();
  const std::string question = "What does the letter from Kent say in chapter 4?";
  local_.respond_with(provider::kChatPath, mock_tool_model({.chapter_ids = chapter_ids(), .never_answers = true}));
  const Json gave_up = send(thread, question, {chapter_id(4)});
  ASSERT_EQ(gave_up["ok"], true) << gave_up.dump();
  const Json& result = gave_up["value"]["result"];
  ASSERT_EQ(result.value("blocked", false), true) << result.dump();

  // Read back from the store, as the page lists the thread after a restart.
  Json messages = messages_of(thread);
  ASSERT_EQ(messages.size(), 2u) << messages.dump();
  EXPECT_EQ(messages[0]["content"], question);
  const Json& outcome = messages[1];
  EXPECT_EQ(outcome["role"], "assistant");
  EXPECT_EQ(outcome["content"], result["error"]);
  // A chapter was attached: the advice is not to attach one.
  EXPECT_EQ(outcome["content"],
            "The Assistant kept asking to read more of the project and gave no answer. Ask about one passage of the "
            "attached chapter at a time, or word the question more narrowly.");
  EXPECT_EQ(outcome["runId"], result["runId"]);
  EXPECT_EQ(outcome["harness"]["outcome"], "no_answer");
  EXPECT_EQ(outcome["harness"]["retry"]["contextChapterIds"], Json::array({chapter_id(4)}));
  EXPECT_NE(outcome["harness"]["responseHarness"].dump().find("chat.response.empty"), std::string::npos);

  // The retry keeps the one question, and the model is not shown the sentence as if it had said it.
  local_.respond_with(provider::kChatPath, mock_tool_model({.chapter_ids = chapter_ids()}));
  const std::size_t before = local_.requests().size();
  const Json retried = send(thread, question, {chapter_id(4)});
  ASSERT_EQ(retried["ok"], true) << retried.dump();
  for (const RecordedRequest& request : requests_since(before)) {
    EXPECT_EQ(request.body.find("kept asking"), std::string::npos) << request.body;
  }
  messages = messages_of(thread);
  ASSERT_EQ(messages.size(), 3u) << messages.dump();
  EXPECT_EQ(messages[1]["harness"]["outcome"], "no_answer");
  EXPECT_EQ(messages[2]["content"], mock_tool_model_answer("Source:\n" + kOpenings[3]));
  EXPECT_FALSE(messages[2]["harness"].contains("outcome"));
}

TEST_F(AssistantTurnOutcomesTest, AWorldProposalRightAfterAStyleProposalTakesTheWorldPath) {
  const std::string thread = new_thread();
  local_.reply_sse(provider::kChatPath, streamed_answer(style_proposal_reply()));
  const Json styled = send(thread, "Fix the tone issue in the style bible.", {}, "style.proposal");
  ASSERT_EQ(styled["ok"], true) << styled.dump();
  ASSERT_EQ(styled["value"]["result"]["proposalCapture"]["style"].size(), 1u) << styled.dump();

  // The page routes the words to the world proposal path; without a chapter it is refused in words, before any call.
  const std::size_t before = local_.requests().size();
  const std::string ask = "Please draft a world proposal for Netherfield Park.";
  const Json refused = send(thread, ask, {}, "world.proposal");
  EXPECT_EQ(refused["ok"], false) << refused.dump();
  EXPECT_EQ(refused.value("error", ""), "Attach a chapter with @ for a World Bible proposal.");
  EXPECT_EQ(local_.requests().size(), before);
  EXPECT_EQ(messages_of(thread).size(), 2u);

  local_.reply_sse(provider::kChatPath, streamed_answer(world_proposal_reply()));
  const Json answered = send(thread, ask + " See @Chapter 3.", {}, "world.proposal");
  ASSERT_EQ(answered["ok"], true) << answered.dump();
  const Json& result = answered["value"]["result"];
  EXPECT_EQ(result["proposalCapture"]["world"].size(), 1u) << result.dump();
  EXPECT_EQ(result["proposalCapture"]["style"].size(), 0u) << result.dump();
  EXPECT_EQ(result.dump().find("required_proposal_json_missing"), std::string::npos) << result.dump();
  const std::vector<RecordedRequest> requests = requests_since(before);
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.front().body.find("Propose new World Bible entities only"), std::string::npos);
  EXPECT_NE(requests.front().body.find("Suggested chapter ids (hints only): ch-3"), std::string::npos)
      << "the world turn does not point at chapter 3";
}

TEST_F(AssistantTurnOutcomesTest, AServerThatRefusesToolsIsRefusedOncePerRun) {
  local_.respond_with(provider::kChatPath, mock_tool_model({.chapter_ids = chapter_ids(), .refuse_tools = true}));
  const std::size_t before = local_.requests().size();
  for (const char* question : {"What is in the letter from Kent in chapter 4?", "And who sent it?"}) {
    SCOPED_TRACE(question);
    const Json answer = send(new_thread(), question);
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    ASSERT_NE(answer["value"]["result"].value("ok", true), false) << answer.dump();
  }
  const std::vector<RecordedRequest> requests = requests_since(before);
  std::size_t with_tools = 0;
  for (const RecordedRequest& request : requests) with_tools += request.json().contains("tools") ? 1 : 0;
  EXPECT_EQ(with_tools, 1u);
  EXPECT_EQ(requests.size(), 3u);
}

}  // namespace assistant_turn_outcomes_test
}  // namespace talmosk::testing
