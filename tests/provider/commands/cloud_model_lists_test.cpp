/*
 * Runs list_cloud_models and list_gemini_models against the mock server of the shared provider
 * commands fixture. It checks which model ids come back and in what order, and what each request
 * carries. It also checks the error texts for bad status codes, unreadable bodies, unknown slots,
 * keys a header cannot carry and refused connections. Each reply is set on the server path before
 * the call that reads it.
 */
#include "provider/commands/cloud_model_lists.hpp"

#include <gtest/gtest.h>

#include <string>

#include "provider/commands/provider_commands_fixture.hpp"

namespace talmosk::provider {
namespace cloud_model_lists_test {

using core::Json;

class CloudModelListsTest : public ProviderCommandsTest {};

TEST_F(CloudModelListsTest, ListsKeepTheUsableModelsInReplyOrder) {
  server_.reply_json(kOpenAiModelsPath, openai_models());
  // Only the ids judged usable are kept, each as an object holding just its id, in the order of
  // the reply.
  auto openai = list_cloud_models("openai", kOpenAiKey);
  ASSERT_TRUE(openai) << openai.error();
  EXPECT_EQ(*openai, Json::parse(R"([{"id":"gpt-4o-mini"},{"id":"o3"}])"));

  Json twice = gemini_models();
  // Appending the first Gemini model again shows that duplicates are kept, not merged.
  twice["models"].push_back(twice["models"][0]);
  server_.reply_json(kGeminiModelsPath, twice);
  auto gemini = list_cloud_models("gemini", kGeminiKey);
  ASSERT_TRUE(gemini) << gemini.error();
  EXPECT_EQ(*gemini, Json::parse(R"([{"id":"gemini-2.5-flash"},{"id":"gemini-pro"},{"id":"gemini-2.5-flash"}])"));

  // The raw Gemini payload comes back whole, paging token and all.
  server_.reply_json(kGeminiModelsPath, gemini_models());
  auto payload = list_gemini_models(kGeminiKey);
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(*payload, gemini_models());

  const auto requests = server_.requests();
  ASSERT_GE(requests.size(), 3u);
  // Three calls were made above, so the third request from the end is the OpenAI one, whose key
  // goes as a bearer token. The Gemini key goes in x-goog-api-key and not in the query string.
  EXPECT_EQ(requests[requests.size() - 3].header("Authorization"), "Bearer sk-mock-openai");
  EXPECT_EQ(requests.back().header("x-goog-api-key"), kGeminiKey);
  EXPECT_TRUE(requests.back().query.empty());
}

TEST_F(CloudModelListsTest, RepliesWithoutTheirArrayAreEmptyLists) {
  // A missing data field, or one that is not an array, gives an empty list rather than an error.
  for (const Json& body : {Json::parse(R"({"data":[]})"), Json::object(), Json::parse(R"({"data":{}})")}) {
    server_.reply_json(kOpenAiModelsPath, body);
    auto listed = list_cloud_models("openai", kOpenAiKey);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, Json::array()) << body.dump();
  }
  server_.reply_json(kGeminiModelsPath, Json{{"other", 1}});
  auto listed = list_cloud_models("gemini", kGeminiKey);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, Json::array());
}

TEST_F(CloudModelListsTest, FailuresAreOneTextWithoutTheBody) {
  struct Case {
    std::string slot;
    std::string path;
    int status;
    std::string expected;
  };
  const Case cases[] = {
      {"openai", kOpenAiModelsPath, 401, "OpenAI returned HTTP 401 Unauthorized"},
      {"gemini", kGeminiModelsPath, 429, "Gemini returned HTTP 429 Too Many Requests"},
      {"openai", kOpenAiModelsPath, 599, "OpenAI returned HTTP 599 <unknown status code>"},
  };
  for (const Case& row : cases) {
    // The body holds text that must not appear in the error. Only the status is reported, with 599
    // having no reason phrase, and each call makes exactly one request.
    server_.reply_json(row.path, Json{{"error", {{"message", "secret body text"}}}}, row.status);
    const std::size_t before = requests_so_far();
    auto listed = list_cloud_models(row.slot, row.slot == "openai" ? kOpenAiKey : kGeminiKey);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), row.expected);
    EXPECT_EQ(requests_so_far(), before + 1) << "no retry";
  }

  server_.reply_raw(kOpenAiModelsPath, "<html>busy</html>", 200, "text/html");
  auto html = list_cloud_models("openai", kOpenAiKey);
  ASSERT_FALSE(html);
  EXPECT_FALSE(html.error().empty());
  EXPECT_EQ(html.error().find("<html>"), std::string::npos);
}

TEST_F(CloudModelListsTest, RefusedBeforeTheNetwork) {
  const std::size_t before = requests_so_far();
  // Slot names are matched as given, so OpenAI with capitals has no adapter and no request is
  // made.
  auto label = list_cloud_models("OpenAI", kOpenAiKey);
  ASSERT_FALSE(label);
  EXPECT_EQ(label.error(), "No cloud probe adapter registered for slot \"OpenAI\"");

  // A key that a header cannot carry never leaves, and the text does not
  // repeat it.
  auto broken = list_cloud_models("gemini", "key\r\nX-Extra: 1");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().find("X-Extra"), std::string::npos);
  EXPECT_EQ(requests_so_far(), before);
}

TEST_F(CloudModelListsTest, RefusedConnectionGivesTheClientText) {
  // A port with nothing listening, set as the base for both services, makes the client's
  // connection error the reply; only a fragment of that text is checked, leaving its case open.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_local_port());
  ScopedCloudApiBaseUrls nowhere(closed, closed);
  for (const char* slot : {"openai", "gemini"}) {
    auto listed = list_cloud_models(slot, "k");
    ASSERT_FALSE(listed) << slot;
    EXPECT_NE(listed.error().find("onnect"), std::string::npos) << listed.error();
  }
}

}  // namespace cloud_model_lists_test
}  // namespace talmosk::provider
