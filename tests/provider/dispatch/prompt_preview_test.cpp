// Provider calls made from prompt previews, answered by the strict mock
// provider server: which temperature, limit and messages a preview sends.
#include <gtest/gtest.h>

#include "provider/dispatch/dispatch_fixture.hpp"
#include "provider/dispatch/prompt_preview.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::provider {
namespace prompt_preview_test {

using core::Json;

class PromptPreviewTest : public CloudDispatchTest {
 protected:
  Json pass_input() const { return {{"settings", {{"apiKey", kOpenAiKey}, {"modelId", "gpt-test"}}}, {"runId", "run-p"}}; }
  // The body the mock received for one preview run.
  Json sent(const Json& preview) {
    server_.reply_json(kChatPath, chat_answer("done"));
    auto reply = run_request_from_prompt_preview(preview, pass_input(), "chat", 0.3, 4096);
    EXPECT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply && reply->ok) << (reply && reply->error ? *reply->error : "");
    return server_.requests().back().json();
  }
  testing::ScopedEnv one_attempt_{"TAL_MOSK_PROVIDER_MAX_RETRIES", "1"};
};

TEST_F(PromptPreviewTest, SamplingAndMessagesFollowThePreview) {
  const Json prompt{{"systemPrompt", "Sys"}, {"userPrompt", "User"}};
  struct Case {
    const char* name;
    Json preview;
    double temperature;
    Json messages;
  };
  const Json two = Json::array({{{"role", "system"}, {"content", "Sys"}}, {{"role", "user"}, {"content", "User"}}});
  const Case cases[] = {
      {"own temperature", {{"prompt", prompt}, {"temperature", 0.7}, {"orchestrationHints", {{"temperature", 0.2}}}}, 0.7, two},
      {"hinted temperature", {{"prompt", prompt}, {"orchestrationHints", {{"temperature", 0.2}}}}, 0.2, two},
      {"default temperature", {{"prompt", prompt}}, 0.3, two},
      {"empty prompt", {{"prompt", Json::object()}}, 0.3,
       Json::array({{{"role", "system"}, {"content", ""}}, {{"role", "user"}, {"content", ""}}})},
      {"single message", {{"prompt", prompt}, {"modelLayerHints", {{"preferSingleUserMessage", true}}}}, 0.3,
       Json::array({{{"role", "user"}, {"content", "Sys\n\nUser"}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json body = sent(c.preview);
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), c.temperature);
    EXPECT_EQ(body["messages"], c.messages);
  }
}

TEST_F(PromptPreviewTest, NoPromptMakesNoCall) {
  const std::size_t before = requests_so_far();
  auto reply = run_request_from_prompt_preview(Json{{"temperature", 0.5}}, pass_input(), "chat", 0.3, 4096);
  EXPECT_EQ(reply.error(), "Prompt preview returned no prompt.");
  EXPECT_EQ(requests_so_far(), before);
}

TEST(PreviewRequest, WrapsTheRequestWithItsContext) {
  testing::TempDir project;
  const Json inner{{"projectPath", project.path().string()}, {"text", "t"}};
  auto wrapped = build_preview_request(Json{{"request", inner}});
  ASSERT_TRUE(wrapped) << wrapped.error();
  EXPECT_EQ((*wrapped)["request"]["text"], "t");
  auto whole = build_preview_request(inner);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ((*whole)["request"]["text"], "t");
}

}  // namespace prompt_preview_test
}  // namespace talmosk::provider
