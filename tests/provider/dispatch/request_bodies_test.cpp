// Headers, URLs and bodies of the three cloud APIs, the dispatchers' own
// refusals, and the empty-reply and envelope records.
#include "provider/dispatch/request_bodies.hpp"

#include <gtest/gtest.h>

#include "dispatch_fixture.hpp"
#include "provider/dispatch/dispatchers.hpp"
#include "provider/dispatch/empty_reply.hpp"

namespace talmosk::provider {
namespace request_bodies_test {

using core::Json;

ProviderRequest body_request(std::vector<ProviderMessage> messages, std::optional<std::uint32_t> limit = 64) {
  ProviderRequest request;
  request.messages = std::move(messages);
  request.temperature = 0.25;
  request.max_output_tokens = limit;
  return request;
}

TEST(RequestBodies, SystemTextAndItsPlaceInEachBody) {
  struct Case {
    const char* name;
    std::vector<ProviderMessage> messages;
    std::optional<std::string> system;  // nothing: absent / null
  };
  const Case cases[] = {
      {"no system message", {{"user", "Hi"}}, std::nullopt},
      {"two system messages", {{"system", "A"}, {"user", "Hi"}, {"system", "B"}}, "A\n\nB"},
      {"two empty system messages", {{"system", ""}, {"system", ""}, {"user", "Hi"}}, "\n\n"},
      {"System is another role", {{"System", "A"}, {"user", "Hi"}}, std::nullopt},
  };
  for (const Case& row : cases) {
    const ProviderRequest request = body_request(row.messages);
    const Json chat = build_openai_chat_body("gpt", request);
    const Json responses = build_responses_body("gpt", request);
    const Json gemini = build_gemini_body("gemini-x", request);
    EXPECT_EQ(chat["messages"].size(), row.messages.size()) << row.name;
    EXPECT_EQ(responses.contains("instructions"), row.system.has_value()) << row.name;
    if (row.system) {
      EXPECT_EQ(responses["instructions"], *row.system) << row.name;
      EXPECT_EQ(gemini["systemInstruction"], (Json{{"parts", {{{"text", *row.system}}}}})) << row.name;
    } else {
      EXPECT_TRUE(gemini["systemInstruction"].is_null()) << row.name;
    }
  }
  // A role that differs only in case stays a turn of its own.
  const ProviderRequest cased = body_request({{"System", "A"}, {"user", "Hi"}});
  EXPECT_EQ(build_responses_body("gpt", cased)["input"][0]["role"], "System");
  EXPECT_EQ(build_gemini_body("g", cased)["contents"][0]["role"], "user");
}

TEST(RequestBodies, TheLimitKeyDependsOnTheApiAlone) {
  for (const std::optional<std::uint32_t> limit : {std::optional<std::uint32_t>(0), std::optional<std::uint32_t>()}) {
    const ProviderRequest request = body_request({{"user", "Hi"}}, limit);
    const Json chat = build_openai_chat_body("o1-anything", request);
    const Json responses = build_responses_body("gpt", request);
    const Json gemini = build_gemini_body("g", request);
    EXPECT_EQ(chat.contains("max_tokens"), limit.has_value());
    EXPECT_EQ(responses.contains("max_output_tokens"), limit.has_value());
    EXPECT_EQ(gemini["generationConfig"].contains("maxOutputTokens"), limit.has_value());
    if (limit) {
      EXPECT_EQ(chat["max_tokens"], 0);
    }
    EXPECT_EQ(responses["reasoning"], (Json{{"summary", "auto"}}));
    EXPECT_DOUBLE_EQ(gemini["generationConfig"]["temperature"].get<double>(), 0.25);
  }
}

TEST(RequestBodies, ToolsOnlyWithDefinitionsAndTheThinkingBudget) {
  ProviderToolEnvelope calls_only = fresh_provider_tool_envelope();
  calls_only.calls.push_back({"c1", "read", Json::object(), "native", 0, std::nullopt});
  calls_only.results.push_back({"c1", "read", "done", true});
  ProviderToolEnvelope offered = fresh_provider_tool_envelope();
  offered.definitions.push_back({"read", "Reads.", {{"type", "object"}}});
  struct Case {
    const char* name;
    std::optional<ProviderToolEnvelope> envelope;
    const char* model;
    bool tools;
    bool budget;
  };
  const Case cases[] = {
      {"calls without definitions", calls_only, "gemini-2.5-flash", false, false},
      {"offered on 2.5", offered, "gemini-2.5-flash", true, true},
      {"offered on 2.0", offered, "gemini-2.0-pro", true, true},
      {"offered on 3", offered, "gemini-3-x", true, true},
      {"capital family", offered, "Gemini-2.5-flash", true, false},
      {"older family", offered, "gemini-1.5-pro", true, false},
      {"no envelope", std::nullopt, "gemini-2.5-flash", false, false},
  };
  for (const Case& row : cases) {
    ProviderRequest request = body_request({{"user", "Hi"}});
    request.tool_envelope = row.envelope;
    const Json gemini = build_gemini_body(row.model, request);
    EXPECT_EQ(gemini.contains("tools"), row.tools) << row.name;
    EXPECT_EQ(build_openai_chat_body("gpt", request).contains("tools"), row.tools) << row.name;
    EXPECT_EQ(build_responses_body("gpt", request).contains("tools"), row.tools) << row.name;
    EXPECT_EQ(gemini["generationConfig"].contains("thinkingConfig"), row.budget) << row.name;
    if (row.budget) {
      EXPECT_EQ(gemini["generationConfig"]["thinkingConfig"], (Json{{"thinkingBudget", 2048}}));
    }
  }
  Json not_an_object = Json::array();
  apply_gemini_thinking_budget(not_an_object, "gemini-2.5-flash", true);
  EXPECT_EQ(not_an_object, Json::array());
}

TEST(RequestBodies, GeminiUrlsAndOpenAiHeaders) {
  EXPECT_EQ(build_gemini_url("https://g", "gemini x/y", false),
            "https://g/v1beta/models/gemini%20x%2Fy:generateContent");
  EXPECT_EQ(build_gemini_url("https://g", "gemini-2.5.flash_~", true),
            "https://g/v1beta/models/gemini-2.5.flash_~:streamGenerateContent?alt=sse");
  EXPECT_EQ(percent_encode_path_segment("a:é"), "a%3A%C3%A9");
  const struct {
    std::string key;
    bool ok;
  } cases[] = {{"sk-plain", true}, {"sk\ttab", true}, {"sk-\xC3\xA9", true}, {"sk\nline", false},
               {std::string("sk\0nul", 6), false}, {"sk\x7F", false}, {"sk\x1F", false}};
  for (const auto& row : cases) {
    auto headers = build_openai_headers(row.key);
    ASSERT_EQ(headers.has_value(), row.ok) << row.key;
    if (!row.ok) {
      EXPECT_EQ(headers.error(), "Invalid OpenAI auth header: failed to parse header value");
      continue;
    }
    ASSERT_EQ(headers->size(), 2u);
    EXPECT_EQ((*headers)[0].name, "Content-Type");
    EXPECT_EQ((*headers)[1].value, "Bearer " + row.key);
  }
}

TEST(EmptyReply, MessagesAndDiagnosticsByProvider) {
  const Json gemini = gemini_answer(" \n ");
  const Json chat = chat_answer("");
  struct Case {
    std::string provider;
    OpenAiReplyKind kind;
    const Json* answer;
    std::string text;
    bool waiting_call;
    bool streamed;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"gemini", OpenAiReplyKind::ChatCompletions, &gemini, " \n ", false, false,
       "Gemini returned no text. candidates=1 finishReason=STOP parts=[text]"},
      {"gemini", OpenAiReplyKind::ChatCompletions, &gemini, " \n ", true, false, std::nullopt},
      {"openai", OpenAiReplyKind::Responses, nullptr, "", false, true,
       "OpenAI Responses stream returned no text. payload=missing"},
      {"fake", OpenAiReplyKind::Responses, &chat, "", false, false,
       "OpenAI returned no text. choices=1 finishReason=stop contentLen=0"},
      {"local", OpenAiReplyKind::ChatCompletions, nullptr, "", false, true,
       "Local AI stream returned no text. payload=missing"},
      {"openai", OpenAiReplyKind::ChatCompletions, nullptr, "text", false, false, std::nullopt},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(make_empty_reply_error(row.provider, row.kind, row.answer, row.text, row.waiting_call, row.streamed),
              row.expected)
        << row.provider;
  }
}

TEST(EmptyReply, TheWorkerCompatibleEnvelope) {
  ProviderReply ok;
  ok.ok = true;
  EXPECT_EQ(build_provider_reply_envelope(ok), (Json{{"ok", true}, {"translation", ""}, {"provider", "unknown"}}));
  ok.text = "Hi";
  ok.provider_id = "openai";
  EXPECT_EQ(build_provider_reply_envelope(ok), (Json{{"ok", true}, {"translation", "Hi"}, {"provider", "openai"}}));
  ProviderReply failed;
  EXPECT_EQ(build_provider_reply_envelope(failed), (Json{{"ok", false}, {"error", "Native provider HTTP failed."}}));
  failed.error = "boom";
  failed.text = "ignored";
  EXPECT_EQ(build_provider_reply_envelope(failed), (Json{{"ok", false}, {"error", "boom"}}));
}

// Refusals before the span opens: nothing is sent and no span records.
TEST_F(CloudDispatchTest, RefusalsBeforeTheSpanSendNothing) {
  SpanSink sink;
  ScopedSpanRecorder recorder(sink);
  const ProviderRequest request = cloud_request(Api::Chat);
  const InferenceSpanAttributes attributes;
  const AbortFlag abort;
  struct Case {
    std::string slot;
    std::string key;
    std::string plain;
    std::string streamed;
  };
  const Case cases[] = {
      {"OpenAI", kOpenAiKey, "No production adapter registered for slot \"OpenAI\"",
       "No stream adapter registered for slot \"OpenAI\""},
      {"", kOpenAiKey, "No production adapter registered for slot \"\"", "No stream adapter registered for slot \"\""},
      {"local", kOpenAiKey, "No production adapter registered for slot \"local\"",
       "No stream adapter registered for slot \"local\""},
      {"openai", "sk\nline", "Invalid OpenAI auth header: failed to parse header value",
       "Invalid OpenAI auth header: failed to parse header value"},
  };
  const std::size_t before = requests_so_far();
  for (const Case& row : cases) {
    const CloudDispatchCall call{row.slot, row.key, "gpt-test", request, attributes, abort};
    EXPECT_EQ(generate_completion(call).error(), row.plain);
    auto [sender, receiver] = make_stream_delta_channel();
    EXPECT_EQ(stream_completion(call, sender).error(), row.streamed);
  }
  EXPECT_EQ(requests_so_far(), before);
  EXPECT_TRUE(sink.spans.empty());
}

}  // namespace request_bodies_test
}  // namespace talmosk::provider
