// A cloud mock provider server shared by a whole suite, with the cloud
// origins pointed at it, and small builders of requests and answers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "provider/client/catalog.hpp"
#include "provider/client/inference_span.hpp"
#include "provider/client/provider_request.hpp"
#include "provider/wire/stream_delta.hpp"
#include "support/mock_provider_keys.hpp"
#include "support/mock_provider_server.hpp"

namespace talmosk::provider {

// Chat and Responses use one path for both plain and streamed calls. Gemini has a separate path
// for each mode, and both name the model that cloud_request puts in the Gemini settings.
inline constexpr const char* kChatPath = "/v1/chat/completions";
inline constexpr const char* kResponsesPath = "/v1/responses";
inline constexpr const char* kGeminiPlainPath = "/v1beta/models/gemini-2.5-flash:generateContent";
inline constexpr const char* kGeminiStreamPath = "/v1beta/models/gemini-2.5-flash:streamGenerateContent";
// Fifteen words of two distinct kinds, over 80 bytes: repetitive.
inline constexpr const char* kDegenerate =
    "again again again again again again again again again again again again again again words";

// Keeps every ended span in arrival order so a test can inspect them after the call. Nothing
// clears spans, so each test needs its own sink.
class SpanSink final : public SpanRecorder {
 public:
  void on_span_end(RecordedSpan span) override { spans.push_back(std::move(span)); }
  std::vector<RecordedSpan> spans;
};

// Every builder below branches on this value, and Gemini is the fall-through case each time.
enum class Api { Chat, Responses, Gemini };

// One attempt only, so failures are never retried on the real clock.
inline ProviderRequest cloud_request(Api api, bool stream = false) {
  // Chat and Responses get the same key and model settings here, and only reasoning_summary tells
  // them apart. Gemini also needs apiService and its own key field.
  ProviderRequest request;
  request.task = "chat";
  request.run_id = "run-dispatch";
  if (api == Api::Gemini) {
    request.settings = {{"apiService", "gemini"}, {"geminiApiKey", kGeminiKey}, {"modelId", "gemini-2.5-flash"}};
  } else {
    request.settings = {{"apiKey", kOpenAiKey}, {"modelId", "gpt-test"}};
  }
  request.messages = {{"system", "Be brief."}, {"user", "Hi"}};
  request.temperature = 0.5;
  request.max_output_tokens = 256;
  request.provider_retry = ProviderRetryHints{.max_attempts = 1};
  request.stream = stream;
  // Only Responses asks for a reasoning summary, which fits responses_answer, whose output starts
  // with a reasoning item.
  request.reasoning_summary = api == Api::Responses;
  return request;
}

// Chat maps to the chat path, Responses to the responses path, and any other value to Gemini's
// generateContent path.
inline std::string plain_path(Api api) {
  return api == Api::Chat ? kChatPath : api == Api::Responses ? kResponsesPath : kGeminiPlainPath;
}

// Only Gemini streams on a different path. The other two reuse their plain path, so streaming must
// be signalled in the request body or headers instead.
inline std::string stream_path(Api api) { return api == Api::Gemini ? kGeminiStreamPath : plain_path(api); }

// The fixed usage numbers (11 prompt + 7 completion = 18) let tests check that usage is passed
// through unchanged.
inline core::Json chat_answer(const std::string& content, const std::string& finish = "stop") {
  return {{"choices", core::Json::array({{{"index", 0},
                                          {"message", {{"role", "assistant"}, {"content", content}}},
                                          {"finish_reason", finish}}})},
          {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 7}, {"total_tokens", 18}}}};
}

// The reasoning item comes before the message, so a parser has to get past it to find the
// output_text. Usage is 5 + 3 = 8.
inline core::Json responses_answer(const std::string& text, const std::string& status = "completed") {
  return {{"status", status},
          {"output", core::Json::array({{{"type", "reasoning"},
                                         {"summary", core::Json::array({{{"type", "summary_text"},
                                                                         {"text", "Thought it over."}}})}},
                                        {{"type", "message"},
                                         {"role", "assistant"},
                                         {"content", core::Json::array({{{"type", "output_text"}, {"text", text}}})}}})},
          {"usage", {{"input_tokens", 5}, {"output_tokens", 3}, {"total_tokens", 8}}}};
}

// The default finish reason is upper-case "STOP", unlike the lower-case "stop" of the chat
// builder. Usage is 4 + 2 = 6.
inline core::Json gemini_answer(const std::string& text, const std::string& finish = "STOP") {
  return {{"candidates", core::Json::array({{{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}},
                                             {"finishReason", finish}}})},
          {"usageMetadata", {{"promptTokenCount", 4}, {"candidatesTokenCount", 2}, {"totalTokenCount", 6}}}};
}

// Each builder keeps its own default finish reason, so a caller cannot set the finish reason
// through this helper.
inline core::Json plain_answer(Api api, const std::string& text) {
  return api == Api::Chat ? chat_answer(text) : api == Api::Responses ? responses_answer(text) : gemini_answer(text);
}

// One stream event carrying `text` as a content delta.
inline std::string text_event(Api api, const std::string& text) {
  // Returns only the dumped JSON body. No stream framing is added here.
  if (api == Api::Chat) {
    return core::Json{{"choices", core::Json::array({{{"index", 0}, {"delta", {{"content", text}}}}})}}.dump();
  }
  if (api == Api::Responses) return core::Json{{"type", "response.output_text.delta"}, {"delta", text}}.dump();
  return core::Json{{"candidates", core::Json::array({{{"content", {{"parts", {{{"text", text}}}}}}}})}}.dump();
}

// The closing event that reports a finish reason.
inline std::string finish_event(Api api, const std::string& reason) {
  // Chat ends with an empty delta plus finish_reason and usage. Responses carries the reason as
  // response.status with empty output. Gemini's usage leaves out candidatesTokenCount, so only 2
  // prompt and 3 total tokens are reported.
  if (api == Api::Chat) {
    return core::Json{{"choices", core::Json::array({{{"index", 0}, {"delta", core::Json::object()},
                                                      {"finish_reason", reason}}})},
                      {"usage", {{"prompt_tokens", 2}, {"completion_tokens", 1}, {"total_tokens", 3}}}}
        .dump();
  }
  if (api == Api::Responses) {
    return core::Json{{"type", "response.completed"},
                      {"response", {{"status", reason}, {"output", core::Json::array()},
                                    {"usage", {{"input_tokens", 2}, {"output_tokens", 1}, {"total_tokens", 3}}}}}}
        .dump();
  }
  return core::Json{{"candidates", core::Json::array({{{"content", {{"parts", core::Json::array()}}},
                                                       {"finishReason", reason}}})},
                    {"usageMetadata", {{"promptTokenCount", 2}, {"totalTokenCount", 3}}}}
      .dump();
}

// Loops until receive() yields an empty optional, so it returns only after the stream has ended.
// Deltas are kept in arrival order.
inline std::vector<StreamDelta> drain(StreamDeltaReceiver& receiver) {
  std::vector<StreamDelta> received;
  while (auto delta = receiver.receive()) received.push_back(*delta);
  return received;
}

// One cloud mock for the suite: the shared HTTP client keeps connections
// alive, and each server waits out their keep-alive when it stops.
class CloudDispatchTest : public ::testing::Test {
 protected:
  // One server serves the whole suite. Both cloud origins point at its single base URL, so the
  // scoped origins can only be built after the server exists.
  static void SetUpTestSuite() {
    shared_server_ = new testing::MockProviderServer();
    origins_ = new ScopedCloudApiBaseUrls(shared_server_->base_url(), shared_server_->base_url());
  }
  // The origins object is released before the server its URLs point at. Both pointers are then
  // nulled, so a later suite never sees freed objects.
  static void TearDownTestSuite() {
    delete origins_;
    delete shared_server_;
    origins_ = nullptr;
    shared_server_ = nullptr;
  }
  // Compares against the count taken when this test's fixture was built, so violations left on the
  // shared server by earlier tests do not fail this one. The streamed back() is evaluated only
  // when the check fails, and it shows the newest violation.
  void TearDown() override {
    const auto violations = server_.violations();
    EXPECT_EQ(violations.size(), violations_before_) << violations.back();
  }
  // The shared server keeps the requests of earlier tests, so a test takes this count before its
  // call and compares against it afterwards.
  std::size_t requests_so_far() const { return server_.requests().size(); }

  static inline testing::MockProviderServer* shared_server_ = nullptr;
  static inline ScopedCloudApiBaseUrls* origins_ = nullptr;
  // server_ is bound per test after SetUpTestSuite has run. violations_before_ is declared after
  // server_ and is initialised from it, so swapping the two declarations would read an unbound
  // reference.
  testing::MockProviderServer& server_ = *shared_server_;
  std::size_t violations_before_ = server_.violations().size();
};

}  // namespace talmosk::provider
