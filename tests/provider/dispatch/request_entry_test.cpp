// The one entry of every provider call: abort, gate, fake provider, router.
#include "provider/dispatch/request_entry.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/clock.hpp"
#include "dispatch_fixture.hpp"
#include "provider/dispatch/fake_provider.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::provider {
namespace request_entry_test {

using core::Json;
using testing::ScopedEnv;

AbortFlag new_flag(bool set = false) { return std::make_shared<std::atomic<bool>>(set); }

ProviderRequest fake_request(Json settings = {{"useFakeProvider", true}}, bool stream = false) {
  ProviderRequest request;
  request.task = "chat";
  request.run_id = "run-fake";
  request.settings = std::move(settings);
  request.messages = {{"system", "Be brief."}, {"user", "Hi"}};
  request.stream = stream;
  return request;
}

ProviderToolEnvelope some_envelope() {
  ProviderToolEnvelope envelope = fresh_provider_tool_envelope();
  envelope.definitions.push_back({"read_chapter", "Reads a chapter.", {{"type", "object"}}});
  return envelope;
}

TEST(FakeProviderDelay, ReadsOnlyPlainDecimalsCappedAtAMinute) {
  const struct {
    std::optional<std::string> value;
    std::optional<std::chrono::milliseconds> delay;
  } cases[] = {
      {"250", std::chrono::milliseconds(250)},   {"+250", std::chrono::milliseconds(250)},
      {" 250", std::nullopt},                    {"250ms", std::nullopt},
      {"-250", std::nullopt},                    {"", std::nullopt},
      {"0", std::nullopt},                       {"+", std::nullopt},
      {"120000", std::chrono::milliseconds(60000)}, {"99999999999999999999", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& row : cases) {
    ScopedEnv env(kFakeProviderDelayEnv, row.value);
    EXPECT_EQ(read_fake_provider_delay(), row.delay) << row.value.value_or("<unset>");
  }
}

TEST(RequestEntry, FakeProviderAnswersPlainAndStreamed) {
  ScopedEnv no_delay(kFakeProviderDelayEnv, std::nullopt);
  const std::string hundred(100, 'a');
  struct Case {
    const char* name;
    Json settings;
    bool stream;
    bool sink;
    std::string text;
    std::vector<std::size_t> pieces;
  };
  const Json fake_100 = {{"useFakeProvider", true}, {"fakeProviderResponse", hundred}};
  const Case cases[] = {
      {"default text", {{"useFakeProvider", true}}, false, false, "Fake provider response.", {}},
      {"empty text", {{"useFakeProvider", true}, {"fakeProviderResponse", ""}}, false, false, "", {}},
      {"number text", {{"useFakeProvider", true}, {"fakeProviderResponse", 5}}, false, false,
       "Fake provider response.", {}},
      {"plain call with a sink sends nothing", fake_100, false, true, hundred, {}},
      {"streamed in 48-byte pieces", fake_100, true, true, hundred, {48, 48, 4}},
      {"streamed without a sink", fake_100, true, false, hundred, {}},
      // 47 ASCII bytes then a two-byte character: the first cut moves back.
      {"never splits a character", {{"useFakeProvider", true}, {"fakeProviderResponse", std::string(47, 'b') + "éz"}},
       true, true, std::string(47, 'b') + "éz", {47, 3}},
  };
  for (const Case& row : cases) {
    auto [sender, receiver] = make_stream_delta_channel();
    ProviderRequest request = fake_request(row.settings, row.stream);
    request.tool_envelope = some_envelope();
    const ProviderReply reply = run_provider_request(request, row.sink ? std::optional(sender) : std::nullopt,
                                                     nullptr, nullptr);
    { auto gone = std::move(sender); }
    EXPECT_TRUE(reply.ok) << row.name;
    EXPECT_EQ(reply.text, row.text) << row.name;
    EXPECT_EQ(reply.provider_id, "fake");
    EXPECT_EQ(reply.model_id, "fake-model");
    EXPECT_EQ(reply.finish_reason, "stop");
    EXPECT_FALSE(reply.usage);
    EXPECT_FALSE(reply.retry_attempts);
    EXPECT_EQ(reply.streamed, row.stream) << row.name;
    EXPECT_EQ(reply.first_chunk_ms.has_value(), !row.pieces.empty()) << row.name;
    EXPECT_EQ(reply.tool_envelope, some_envelope()) << row.name;
    std::vector<std::size_t> sizes;
    std::string joined;
    for (const StreamDelta& delta : drain(receiver)) {
      EXPECT_FALSE(delta.reasoning);
      sizes.push_back(delta.text.size());
      joined += delta.text;
    }
    EXPECT_EQ(sizes, row.pieces) << row.name;
    if (!sizes.empty()) {
      EXPECT_EQ(joined, row.text) << row.name;
    }
  }
}

TEST(RequestEntry, AFlagAlreadySetStopsEverything) {
  auto [sender, receiver] = make_stream_delta_channel();
  // Text the gate would refuse: the gate is not consulted at all.
  ProviderRequest request = fake_request({{"useFakeProvider", true}}, true);
  request.messages = {{"user", std::string("\xff\xfe")}};
  request.tool_envelope = some_envelope();
  const ProviderReply reply = run_provider_request(request, sender, new_flag(true), nullptr);
  { auto gone = std::move(sender); }
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.aborted);
  EXPECT_EQ(reply.error, "Provider request aborted.");
  EXPECT_FALSE(reply.text);
  EXPECT_FALSE(reply.streamed);
  EXPECT_EQ(reply.tool_envelope, some_envelope());
  EXPECT_TRUE(drain(receiver).empty());
}

TEST(RequestEntry, TheGateComesBeforeTheFakeProvider) {
  ProviderRequest request = fake_request();
  request.messages = {{"user", std::string("bad \xff text")}};
  request.tool_envelope = some_envelope();
  const ProviderReply reply = run_provider_request(request, std::nullopt, new_flag(), nullptr);
  EXPECT_FALSE(reply.ok);
  EXPECT_FALSE(reply.aborted);
  EXPECT_TRUE(reply.error->starts_with("SEC_EGRESS_SCAN_FAILED: ")) << *reply.error;
  EXPECT_FALSE(reply.text);
  EXPECT_FALSE(reply.usage);
  EXPECT_EQ(reply.tool_envelope, some_envelope());
}

TEST(RequestEntry, AnAbortCutsTheFakeDelayShort) {
  // The process clock stands still, so only the abort can end the minute.
  core::ManualClock clock(core::SystemTime(std::chrono::hours(1000)));
  core::ScopedClock pinned(clock);
  ScopedEnv delay(kFakeProviderDelayEnv, "60000");
  const AbortFlag abort = new_flag();
  auto [sender, receiver] = make_stream_delta_channel();
  auto call = std::async(std::launch::async, [&, sender = sender] {
    return run_provider_request(fake_request({{"useFakeProvider", true}}, true), sender, abort, nullptr);
  });
  { auto gone = std::move(sender); }
  abort->store(true);
  const ProviderReply reply = call.get();
  EXPECT_TRUE(reply.aborted);
  EXPECT_FALSE(reply.text);
  EXPECT_TRUE(drain(receiver).empty());
}

TEST(RequestEntry, OtherRunsFlagsNeverAbortACallWithoutOne) {
  const AbortFlag someone_else = new_flag(true);
  const ProviderReply reply = run_provider_request(fake_request(), std::nullopt, nullptr, nullptr);
  EXPECT_TRUE(reply.ok);
  EXPECT_FALSE(reply.aborted);
}

TEST(RequestEntry, FailedReplyShapes) {
  const ProviderReply failed = failed_provider_reply("boom");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "boom");
  EXPECT_FALSE(failed.aborted || failed.streamed || failed.truncated);
  const ProviderReply aborted = aborted_provider_reply();
  EXPECT_TRUE(aborted.aborted);
  EXPECT_EQ(aborted.error, "Provider request aborted.");
}

// Only JSON true switches the fake provider on: the string "true" reaches
// the real router, here the mock.
TEST_F(CloudDispatchTest, OnlyJsonTrueSwitchesTheFakeProviderOn) {
  server_.reply_json(kChatPath, chat_answer("From the mock"));
  ProviderRequest request = cloud_request(Api::Chat);
  request.settings["useFakeProvider"] = "true";
  const std::size_t before = requests_so_far();
  const ProviderReply reply = run_provider_request(request, std::nullopt, nullptr, nullptr);
  EXPECT_EQ(reply.text, "From the mock");
  EXPECT_EQ(requests_so_far(), before + 1);
}

TEST_F(CloudDispatchTest, AFailedCallKeepsTheRequestsEnvelope) {
  server_.reply_raw(kChatPath, "nope", 403, "text/plain");
  ProviderRequest request = cloud_request(Api::Chat);
  request.tool_envelope = some_envelope();
  const ProviderReply reply = run_provider_request(request, std::nullopt, nullptr, nullptr);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.tool_envelope, some_envelope());
  EXPECT_FALSE(reply.retry_attempts);
}

// Both keys planted: no error text, span attribute or log line shows them.
TEST_F(CloudDispatchTest, KeysAppearInNoErrorSpanOrLog) {
  SpanSink sink;
  ScopedSpanRecorder recorder(sink);
  ::testing::internal::CaptureStderr();
  std::vector<std::string> errors;
  for (Api api : {Api::Chat, Api::Responses, Api::Gemini}) {
    const std::string key = api == Api::Gemini ? kGeminiKey : kOpenAiKey;
    server_.reply_raw(plain_path(api), "bad key " + key, 401, "text/plain");
    ProviderRequest request = cloud_request(api);
    request.provider_retry = ProviderRetryHints{.max_attempts = 2};
    errors.push_back(run_provider_request(request, std::nullopt, nullptr, nullptr).error.value_or(""));
  }
  const std::string logged = ::testing::internal::GetCapturedStderr();
  for (const std::string& error : errors) {
    EXPECT_NE(error.find("[REDACTED]"), std::string::npos) << error;
  }
  std::string everything = logged;
  for (const std::string& error : errors) everything += error;
  for (const RecordedSpan& span : sink.spans) {
    for (const auto& [name, value] : span.attributes) {
      if (const auto* text = std::get_if<std::string>(&value)) everything += *text;
    }
  }
  EXPECT_EQ(everything.find(kOpenAiKey), std::string::npos);
  EXPECT_EQ(everything.find(kGeminiKey), std::string::npos);
}

TEST(FakeProviderSwitch, SettingsThenEnvironment) {
  const Json on{{"useFakeProvider", true}};
  const Json off{{"useFakeProvider", false}};
  struct Row {
    std::optional<std::string> env;
    const Json* settings;
    bool expected;
  };
  const std::vector<Row> rows = {
      {std::nullopt, &on, true}, {"true", &on, true},   {"1", &off, true},  {"true", &off, false},
      {"01", nullptr, false},    {" 1", nullptr, false}, {std::nullopt, nullptr, false}, {"1", nullptr, true},
  };
  for (const Row& row : rows) {
    const ScopedEnv env("TAL_MOSK_FAKE_PROVIDER", row.env);
    EXPECT_EQ(is_fake_provider_enabled(row.settings), row.expected) << row.env.value_or("<unset>");
  }
}

}  // namespace request_entry_test
}  // namespace talmosk::provider
