/*
 * Drives a mock chat provider over real HTTP to check its own behaviour. Replies are scripted per
 * path and handed out in order, and every request is recorded with its dialect, headers and JSON
 * body. A request that breaks its dialect's rules gets status 400 and a violation line ending in
 * the rule. Local servers also check a context window, and server-sent event scripts can be cut
 * into chunks that a gate on the test thread releases.
 */
#include "support/mock_provider_server.hpp"

#include <httplib.h>
#include <gtest/gtest.h>

#include <thread>

namespace talmosk::testing {
namespace mock_provider_server_test {

using core::Json;

// These carry the credentials the mock accepts for its OpenAI and Gemini dialects; other values
// are refused.
const httplib::Headers kOpenAiHeaders{{"Authorization", "Bearer sk-mock-openai"}};
const httplib::Headers kGeminiHeaders{{"x-goog-api-key", "mock-gemini-key"}};

// extra is pasted in before the closing brace, so it must begin with a comma.
std::string chat_body(const char* extra = "") {
  return std::string(R"({"model":"gpt-4o","temperature":0.2,"messages":[{"role":"user","content":"Hi"}])") + extra + "}";
}

TEST(MockProviderServer, AnswersFromItsScriptAndRecordsRequests) {
  MockProviderServer server;
  // Three replies queued on one path answer the next three calls in order; the raw reply goes out
  // as is even though it is not valid JSON.
  server.reply_json("/v1/chat/completions", Json{{"choices", Json::array()}});
  server.reply_raw("/v1/chat/completions", "{not json", 200);
  server.reply_json("/v1/chat/completions", Json{{"error", "busy"}}, 429);
  httplib::Client client(server.base_url());
  const auto first = client.Post("/v1/chat/completions", kOpenAiHeaders, chat_body(), "application/json");
  const auto second = client.Post("/v1/chat/completions", kOpenAiHeaders, chat_body(), "application/json");
  const auto third = client.Post("/v1/chat/completions", kOpenAiHeaders, chat_body(), "application/json");
  const auto unscripted = client.Post("/v1/chat/completions", kOpenAiHeaders, chat_body(), "application/json");
  ASSERT_TRUE(first && second && third && unscripted);
  EXPECT_EQ(first->body, R"({"choices":[]})");
  EXPECT_EQ(second->body, "{not json");
  EXPECT_EQ(third->status, 429);
  // The fourth call finds the queue empty, gets 500 and leaves a violation, yet it is still
  // recorded, so four requests are listed.
  EXPECT_EQ(unscripted->status, 500);
  EXPECT_EQ(server.violations(), std::vector<std::string>{"POST /v1/chat/completions: no scripted reply for this path"});
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].dialect, MockDialect::OpenAiChat);
  // Header lookup ignores case, since the client sent Authorization.
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-mock-openai");
  EXPECT_EQ(requests[0].json()["model"], "gpt-4o");
}

TEST(MockProviderServer, RefusesRequestsThatBreakTheirDialect) {
  MockProviderServer cloud;
  // The Local kind applies the local rules: no Authorization header and body keys in byte order.
  MockProviderServer local(MockProviderServer::Options{.kind = MockProviderServer::Kind::Local});
  httplib::Client to_cloud(cloud.base_url());
  httplib::Client to_local(local.base_url());
  struct Case {
    httplib::Client* client;
    const char* path;
    httplib::Headers headers;
    std::string body;
    const char* rule;
  };
  const std::string gemini_body = R"({"systemInstruction":null,"contents":[],"generationConfig":{"temperature":1}})";
  // This body passes the local rules on its own. The first local row breaks the key order by
  // putting model in front, and the second adds only an Authorization header.
  const std::string local_body =
      R"({"cache_prompt":true,"messages":[{"content":"a","role":"user"}],"min_p":0.05,"model":"m","repeat_last_n":256,)"
      R"("repeat_penalty":1.18,"stream":false,"temperature":0.2,"top_p":0.9})";
  const Case cases[] = {
      {&to_cloud, "/v1/chat/completions", {{"Authorization", "Bearer wrong"}}, chat_body(),
       "header Authorization must be Bearer sk-mock-openai"},
      {&to_cloud, "/v1/chat/completions", kOpenAiHeaders, chat_body(R"(,"stream":true,"tools":[{"type":"function","function":{"name":"n","parameters":{}}}])"),
       "tool.function lacks `description`"},
      {&to_cloud, "/v1/chat/completions", kOpenAiHeaders,
       R"({"model":"m","temperature":1,"messages":[{"role":"tool","tool_call_id":"x","content":"r"}]})",
       "a tool message must answer a call made before it"},
      {&to_cloud, "/v1/responses", kOpenAiHeaders,
       R"({"model":"m","temperature":1,"reasoning":{"summary":"auto"},"input":[{"type":"message","role":"system","content":[{"type":"input_text","text":"s"}]}]})",
       "system messages belong in instructions"},
      {&to_cloud, "/v1beta/models/gemini-2.5-flash:generateContent?key=mock-gemini-key", kGeminiHeaders, gemini_body,
       "a plain call has no query (the key never goes into the URL)"},
      {&to_cloud, "/v1beta/models/gemini-2.5-flash:streamGenerateContent", kGeminiHeaders, gemini_body,
       "a streamed call must ask for alt=sse and nothing else"},
      {&to_cloud, "/v1beta/models/gemini%2f2.5:generateContent", kGeminiHeaders, gemini_body,
       "the model must be percent-encoded"},
      {&to_cloud, "/v1beta/models/gemini-2.5-flash:generateContent", kOpenAiHeaders, gemini_body,
       "header x-goog-api-key must be mock-gemini-key"},
      {&to_local, "/v1/chat/completions", {}, R"({"model":"m",)" + local_body.substr(1), "the local body lists its keys in byte order"},
      {&to_local, "/v1/chat/completions", kOpenAiHeaders, local_body, "must not send the header Authorization"},
      {&to_cloud, "/v2/unknown", kOpenAiHeaders, "{}", "no such endpoint"},
  };
  // Every row must be refused with 400; the rule texts are checked afterwards across the
  // violations of both servers.
  for (const Case& c : cases) {
    const auto reply = c.client->Post(c.path, c.headers, c.body, "application/json");
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, 400) << c.rule;
  }
  std::vector<std::string> all = cloud.violations();
  const auto local_violations = local.violations();
  all.insert(all.end(), local_violations.begin(), local_violations.end());
  for (const Case& c : cases) {
    // Violations read "METHOD path: rule", so matching the end finds the rule whatever the path
    // was.
    const bool found = std::any_of(all.begin(), all.end(), [&](const std::string& v) { return v.ends_with(c.rule); });
    EXPECT_TRUE(found) << c.rule;
  }
}

// A local server with a small window refuses a request whose prompt exceeds
// it, and serves one that fits, whatever answer room it asks for.
TEST(MockProviderServer, ALocalServerHoldsRequestsToItsWindow) {
  MockProviderServer local(MockProviderServer::Options{.kind = MockProviderServer::Kind::Local, .context_window = 100});
  local.reply_json("/v1/chat/completions", Json{{"choices", Json::array()}});
  httplib::Client client(local.base_url());
  // The keys stay in byte order, so only the size of the prompt can break a rule.
  const auto body = [](std::size_t characters) {
    return R"({"cache_prompt":true,"max_tokens":4096,"messages":[{"content":")" + std::string(characters, 'a') +
           R"(","role":"user"}],"min_p":0.05,"model":"m","repeat_last_n":256,)"
           R"("repeat_penalty":1.18,"stream":false,"temperature":0.2,"top_p":0.9})";
  };
  // 384 characters are 96 tokens, 4 more for the message: exactly the window; 4 characters more are one token over.
  const auto fits = client.Post("/v1/chat/completions", body(384), "application/json");
  const auto over = client.Post("/v1/chat/completions", body(388), "application/json");
  ASSERT_TRUE(fits && over);
  EXPECT_EQ(fits->status, 200);
  EXPECT_EQ(over->status, 400);
  // Only the over-long request leaves a violation: 388 characters count as 97 tokens, plus 4 for
  // the message.
  EXPECT_EQ(local.violations(), std::vector<std::string>{"POST /v1/chat/completions: the request exceeds the available "
                                                         "context size (101 tokens of 100)"});
}

TEST(MockProviderServer, StreamsInGatedChunksAndBreaksOff) {
  MockProviderServer server;
  auto gate = std::make_shared<MockChunkGate>();
  MockSseScript script;
  script.payloads = {R"({"n":1})", R"({"n":2})"};
  script.line_end = "\r\n";
  // The body is split at byte offsets 5 and 20, giving three chunks, and each is written only when
  // the gate allows it.
  script.chunk_cuts = {5, 20};
  script.gate = gate;
  const std::string whole = script.body();
  // Each payload becomes a data line followed by a blank line, both ending in line_end, and the
  // stream closes with a [DONE] event.
  EXPECT_EQ(whole, "data: {\"n\":1}\r\n\r\ndata: {\"n\":2}\r\n\r\ndata: [DONE]\r\n\r\n");
  server.reply_sse("/v1/chat/completions", script);

  std::string received;
  // The request runs on its own thread because Post blocks until the whole gated stream has been
  // written.
  std::thread reader([&] {
    httplib::Client client(server.base_url());
    const auto reply = client.Post("/v1/chat/completions", kOpenAiHeaders, chat_body(), "application/json");
    if (reply) received = reply->body;
  });
  // The stream goes out only as far as the test lets it.
  server.wait_for_requests(1);
  // Waiting for the request first means releases begin only after it has arrived. Release counts
  // add up, so 1 and then 2 free all three chunks, as wait_written confirms.
  gate->release(1);
  EXPECT_TRUE(gate->wait_written(1));
  gate->release(2);
  EXPECT_TRUE(gate->wait_written(3));
  reader.join();
  EXPECT_EQ(received, whole);

  // A second script on the same path serves the next call, since the first one was used up. It has
  // no gate, so it streams at once.
  MockSseScript cut;
  cut.payloads = {R"({"n":1})"};
  cut.truncate_at = 10;
  cut.break_connection = true;
  server.reply_sse("/v1/chat/completions", cut);
  httplib::Client client(server.base_url());
  const auto reply = client.Post("/v1/chat/completions", kOpenAiHeaders, chat_body(), "application/json");
  // With the connection broken after byte 10, the client either gets no reply or at most those 10
  // bytes.
  EXPECT_TRUE(!reply || reply->body.size() <= 10);
}

}  // namespace mock_provider_server_test
}  // namespace talmosk::testing
