/*
 * Drives the ai_summarize command through the command-surface fixture and checks two things: its
 * JSON answer, and the run-trace row it writes to the database. The fixture unsets the
 * native-provider, fake-provider and egress switches and sets dev telemetry to "0", so each test
 * changes only the switch it needs. Answers come from ok() or refused(). stored_run() fetches the
 * row named by the answer's runId, and all_runs() is used to show that no run was recorded.
 */
#include "memory_graph/commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "db/run_traces.hpp"
#include "provider/client/catalog.hpp"
#include "support/command_surface_fixture.hpp"
#include "support/mock_provider_server.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/launch_switches.hpp"

namespace talmosk::memory_graph {
namespace summarize_test {

using core::Json;
using testing::ScopedEnv;

// Runs once at static initialisation, before any test sends a request to a local server or port.
const bool kProxiesCleared = testing::clear_proxy_environment();
// Distinctive text placed in every secret slot of a request, so that the row, the answer and
// stderr can each be searched for it.
constexpr const char* kPlanted = "sk-planted-summary-key";

class SummarizeTest : public testing::CommandSurfaceTest {
 protected:
  // The lookup is checked at both levels before the double dereference. A missing runId becomes
  // the empty string, and a missing row yields an empty Json, so the later field checks fail
  // instead of crashing.
  Json stored_run(const Json& answer) {
    auto row = db::get_run_trace(**db_, answer.value("runId", ""));
    EXPECT_TRUE(row && *row) << answer.dump();
    return row && *row ? **row : Json();
  }
  // Used only for emptiness checks, so a test that expects no run needs only an empty list.
  std::vector<Json> all_runs() { return *db::query_run_traces(**db_, "unknown", -1); }

  // Each ScopedEnv holds its value for the test's lifetime, and nullopt unsets the variable. A
  // test that declares its own ScopedEnv on the same name overrides it for that test alone.
  ScopedEnv native_{"TAL_MOSK_NATIVE_PROVIDER_HTTP", std::nullopt};
  ScopedEnv fake_env_{"TAL_MOSK_FAKE_PROVIDER", std::nullopt};
  ScopedEnv egress_{"TAL_MOSK_SUPERVISOR_EGRESS_MODE", std::nullopt};
  // Unlike the three above, this one is set to "0" rather than unset.
  ScopedEnv upload_off_{"TAL_MOSK_DEV_TELEMETRY", "0"};
};

TEST_F(SummarizeTest, SwitchedOffAnswersWithoutARun) {
  ScopedEnv off{"TAL_MOSK_NATIVE_PROVIDER_HTTP", "FALSE"};
  // The call returns normally but answers ok:false with the fixed disabled text. No run is
  // recorded even though the fake provider is requested.
  EXPECT_EQ(ok("ai_summarize", {{"request", {{"settings", {{"useFakeProvider", true}}}}}}),
            (Json{{"ok", false}, {"error", telemetry::kNativeProviderHttpDisabledText}}));
  EXPECT_TRUE(all_runs().empty());
  // A call without the request key is refused with its own message, not the disabled text.
  EXPECT_NE(refused("ai_summarize").find("missing required key request"), std::string::npos);
}

TEST_F(SummarizeTest, FakeProviderRunIsRecordedWithoutTheKey) {
  const Json request = {{"settings",
                         {{"useFakeProvider", true},
                          {"fakeProviderResponse", "A short summary."},
                          {"apiKey", kPlanted},
                          {"__runtimeSecrets", {{"gemini", kPlanted}}}}},
                        {"systemPrompt", "Summarize."},
                        {"userPrompt", "Chapter text."}};
  ::testing::internal::CaptureStderr();
  // Stderr is captured around the call so the planted key can be searched for in log output as
  // well.
  const Json answer = ok("ai_summarize", {{"request", request}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer["ok"], true);
  // The summary text comes back under the "translation" key.
  EXPECT_EQ(answer["translation"], "A short summary.");
  EXPECT_EQ(answer["provider"], "fake");
  ASSERT_TRUE(answer["runId"].is_string());
  EXPECT_FALSE(answer.contains("reviewIssues"));

  const Json row = stored_run(answer);
  EXPECT_EQ(row["task"], "summarize");
  EXPECT_EQ(row["status"], "completed");
  EXPECT_EQ(row["providerId"], "fake");
  // The stored prompt version is the translation-draft label, not one of its own.
  EXPECT_EQ(row["promptVersion"], "translation-draft:v1");
  EXPECT_TRUE(row["metadata"]["durationMs"].is_number_integer());
  // The key was planted in both apiKey and __runtimeSecrets, and none of the three outputs may
  // contain it.
  EXPECT_EQ(row.dump().find(kPlanted), std::string::npos);
  EXPECT_EQ(answer.dump().find(kPlanted), std::string::npos);
  EXPECT_EQ(err.find(kPlanted), std::string::npos);
}

TEST_F(SummarizeTest, EmptySettingsFailAndAreRecordedAsFailed) {
  // Nothing configured: the call goes to the OpenAI slot, which has no key,
  // so no request leaves; the failed run is still recorded.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_local_port());
  // Both cloud base URLs point at a local port with nothing listening, so nothing reachable sits
  // behind either slot.
  provider::ScopedCloudApiBaseUrls nowhere(closed, closed);
  const Json answer = ok("ai_summarize", {{"request", {{"settings", Json::object()}, {"userPrompt", "U"}}}});
  EXPECT_EQ(answer["ok"], false);
  EXPECT_TRUE(answer["error"].is_string() && !answer["error"].get<std::string>().empty()) << answer.dump();
  // The failed call still returns a runId, and its row is marked failed.
  EXPECT_EQ(stored_run(answer)["status"], "failed");
}

TEST_F(SummarizeTest, CloudCallCarriesBothMessagesAndTheFixedSampling) {
  testing::MockProviderServer server;
  // Both base URLs point at the mock, which answers the chat-completions path with a single stop
  // choice.
  provider::ScopedCloudApiBaseUrls origins(server.base_url(), server.base_url());
  server.reply_json("/v1/chat/completions",
                    {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "Summary."}}},
                                   {"finish_reason", "stop"}}}}});
  const Json answer = ok("ai_summarize", {{"request",
                                           {{"settings", {{"apiKey", "sk-mock-openai"}, {"activeApiModel", "gpt-4o-mini"}}},
                                            {"systemPrompt", 42},
                                            {"userPrompt", "Chapter."}}}});
  EXPECT_EQ(answer["translation"], "Summary.");
  EXPECT_EQ(answer["provider"], "openai");
  // The streamed front() is evaluated only when the expectation fails, which is when the list is
  // non-empty.
  EXPECT_TRUE(server.violations().empty()) << server.violations().front();
  ASSERT_EQ(server.requests().size(), 1u);
  const Json body = server.requests()[0].json();
  // The numeric systemPrompt 42 is sent as an empty system message, followed by the user message.
  EXPECT_EQ(body["messages"], Json::parse(R"([{"role":"system","content":""},{"role":"user","content":"Chapter."}])"));
  // A temperature of 0.2 is sent even though the settings name none.
  EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.2);
  // The model named in activeApiModel is stored on the run row.
  EXPECT_EQ(stored_run(answer)["modelId"], "gpt-4o-mini");
}

TEST_F(SummarizeTest, UnreadableProjectDocumentRejects) {
  testing::TempDir project;
  // A summaries.json that does not parse makes the command refuse before any run starts, so no row
  // exists.
  testing::write_file(project.path() / "summaries.json", "[broken");
  const std::string error =
      refused("ai_summarize", {{"request", {{"projectPath", project.path().string()}, {"settings", {{"useFakeProvider", true}}}}}});
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(all_runs().empty());
}

}  // namespace summarize_test
}  // namespace talmosk::memory_graph
