/*
 * Drives the world fill pass end to end against a local mock provider server, and drives its step
 * loop with scripted steps. WorldFillPassTest writes a one-chapter English-to-Burmese project,
 * points the cloud API origins at the mock server and plants three distinct keys in the settings;
 * each test queues replies, runs a pass, then checks the recorded requests, the result and
 * captured stderr for any key. ScriptedSteps replaces all four steps with canned envelopes to
 * reach the refusal, default-message and round-limit paths the real steps do not produce.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "provider/client/catalog.hpp"
#include "support/mock_provider_server.hpp"
#include "support/temp_dir.hpp"
#include "world_pass/fill_pass.hpp"
#include "world_pass/pass_requests.hpp"

namespace talmosk::world_pass {
namespace fill_pass_test {

using core::Json;
using pass_requests::chat_reply;
using testing::ScopedEnv;

// Runs during static initialisation, before any test in this file sends a request.
const bool kProxiesCleared = testing::clear_proxy_environment();
constexpr const char* kChatPath = "/v1/chat/completions";
// Three different secrets, each placed in a different settings field by input(); holds_a_key
// searches any text for all of them.
constexpr const char* kPlantedOpenAi = "sk-planted-world-fill";
constexpr const char* kPlantedGemini = "planted-gemini-world-fill";
constexpr const char* kPlantedRuntime = "planted-runtime-world-fill";

// A project from English to Burmese whose one chapter has a Burmese draft.
class WorldFillPassTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so project_ exists before the body writes
  // project.json and server_ is built before origins_ reads its base URL; origins_ has to stay
  // declared after server_.
  WorldFillPassTest() : server_(options()), origins_(server_.base_url(), server_.base_url()) {
    testing::write_file(project_ / "project.json", R"({"id":"book","language_from":"English","language_to":"Burmese"})");
  }

  // Only the OpenAI key is configured on the server, the same value input() passes as apiKey and
  // the first test expects in the Bearer header.
  static testing::MockProviderServer::Options options() {
    testing::MockProviderServer::Options options;
    options.openai_key = kPlantedOpenAi;
    return options;
  }

  // Chapter c1 names Mira in its source and has a Burmese draft, so a fill for Mira finds one
  // matched chapter that also has a draft.
  Json input(const Json& entry, const Json& world_entries = Json::array()) const {
    return {{"projectId", "book"},
            {"projectPath", project_.path().string()},
            {"entry", entry},
            {"chapters", Json::parse(R"([{"id":"c1","title":"Dawn","original":"Mira waved from the ferry.","translated":"မီရာသည် ဖယ်ရီပေါ်မှ လက်ပြသည်။"}])")},
            {"settings",
             {{"apiKey", kPlantedOpenAi},
              {"geminiApiKey", kPlantedGemini},
              {"__runtimeSecrets", {{"gemini", kPlantedRuntime}}},
              {"activeApiModel", "gpt-4o-mini"}}},
            {"worldEntries", world_entries}};
  }

  // Parses each recorded request body, in the order the server received them.
  std::vector<Json> bodies() const {
    std::vector<Json> out;
    for (const testing::RecordedRequest& request : server_.requests()) out.push_back(request.json());
    return out;
  }

  static bool holds_a_key(const std::string& text) {
    for (const char* key : {kPlantedOpenAi, kPlantedGemini, kPlantedRuntime}) {
      if (text.find(key) != std::string::npos) return true;
    }
    return false;
  }

  // Mira has no naming or target content, so the tests below reach the provider unless
  // worldEntries supply a matching row.
  const Json mira_ = Json::parse(R"({"id":"mira","canonicalName":"Mira","type":"character","description":"A ferry girl."})");
  ScopedEnv fake_{"TAL_MOSK_FAKE_PROVIDER", std::nullopt};
  ScopedEnv egress_{"TAL_MOSK_SUPERVISOR_EGRESS_MODE", std::nullopt};
  testing::TempDir project_;
  testing::MockProviderServer server_;
  provider::ScopedCloudApiBaseUrls origins_;
};

TEST_F(WorldFillPassTest, RepairedAnswerFillsTheEntryAndNoStepSeesAKey) {
  server_.reply_json(kChatPath, chat_reply("I could not find anything to translate."));
  // The first reply has no JSON and forces a repair round; the second wraps a JSON5-style patch
  // with bare keys, single quotes and trailing commas in a fenced block between prose.
  server_.reply_json(kChatPath, chat_reply("Here is the patch:\n```json\n{patch: {naming: {targetForms: ['မီရာ',],}, "
                                           "content: {target: {description: 'ဖယ်ရီပေါ်က မိန်းကလေး',},},},}\n```\nDone."));
  std::vector<std::string> step_inputs;
  const WorldFillSteps& defaults = default_world_fill_steps();
  // Wraps a one-argument step so every input it receives is stored as a dumped string before the
  // real step runs; provider_round keeps its two-argument form and is not recorded.
  const auto recorded = [&](auto step) {
    return [&step_inputs, step](const Json& value) {
      step_inputs.push_back(value.dump());
      return step(value);
    };
  };
  const WorldFillSteps watched{recorded(defaults.prepare), recorded(defaults.prompt), defaults.provider_round,
                               recorded(defaults.apply)};
  ::testing::internal::CaptureStderr();
  // Stderr is captured around the pass so logged output can be searched for keys too.
  const auto fill = run_world_fill_pass_with(input(mira_), watched);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(fill) << fill.error();
  EXPECT_TRUE(server_.violations().empty()) << server_.violations().front();

  EXPECT_EQ((*fill)["ok"], true);
  // Two provider answers were used: the first was rejected, the second accepted.
  EXPECT_EQ((*fill)["state"]["fillAttempts"], 2);
  EXPECT_EQ(step_inputs.size(), 5u);  // prepare, then prompt and apply twice
  for (const std::string& text : step_inputs) EXPECT_FALSE(holds_a_key(text)) << text;
  EXPECT_FALSE(holds_a_key(fill->dump()));
  EXPECT_FALSE(holds_a_key(err));

  const std::vector<Json> sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  // The primary round runs at 0.3 and the repair round at 0.15, and the repair system message
  // carries the "Repair pass 1/2" label.
  EXPECT_DOUBLE_EQ(sent[0]["temperature"].get<double>(), 0.3);
  EXPECT_DOUBLE_EQ(sent[1]["temperature"].get<double>(), 0.15);
  EXPECT_NE(sent[1]["messages"][0]["content"].get<std::string>().find("\nRepair pass 1/2:\n"), std::string::npos);
  for (const testing::RecordedRequest& request : server_.requests()) EXPECT_FALSE(holds_a_key(request.body));
  // The provider call itself did carry the caller's key, as its header.
  EXPECT_EQ(server_.requests()[0].header("authorization"), std::string("Bearer ") + kPlantedOpenAi);
}

TEST_F(WorldFillPassTest, EntryTranslationFromAJson5PatchInProse) {
  server_.reply_json(kChatPath, chat_reply("not json"));
  server_.reply_json(kChatPath, chat_reply("Sure! {patch: {naming: {targetForms: ['မီရာ',],}, "
                                           "content: {target: {description: 'ဖယ်ရီပေါ်က မိန်းကလေး',},},},} Hope this helps."));
  // The entry-level wrapper turns the pass into an answer carrying source, provider, patch,
  // attempt count and chapter diagnostics.
  const auto result = run_world_entry_fill_pass(input(mira_));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ((*result)["ok"], true) << result->dump();
  EXPECT_EQ((*result)["source"], "ai");
  EXPECT_EQ((*result)["fillAttempts"], 2);
  EXPECT_EQ((*result)["provider"], "openai");
  EXPECT_EQ((*result)["patch"]["naming"]["targetForms"], Json::parse(R"(["မီရာ"])"));
  // c1 both mentions Mira and carries a draft, so it appears in both lists.
  EXPECT_EQ((*result)["diagnostics"]["matchedChapterIds"], Json::parse(R"(["c1"])"));
  EXPECT_EQ((*result)["diagnostics"]["chaptersWithDraftIds"], Json::parse(R"(["c1"])"));
  EXPECT_FALSE(holds_a_key(result->dump()));
}

TEST_F(WorldFillPassTest, MatchingWorldBibleEntrySendsNoRequest) {
  // A bible row with the same canonicalName and Burmese naming and description lets the fill
  // answer with no provider call and zero attempts.
  const Json bible = Json::parse(
      R"([{"id":"mira-old","canonicalName":"Mira","naming":{"targetForms":["မီရာ"]},"content":{"target":{"description":"ဖယ်ရီပေါ်က မိန်းကလေး"}}}])");
  const auto result = run_world_entry_fill_pass(input(mira_, bible));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ((*result)["source"], "deterministic");
  EXPECT_EQ((*result)["ok"], true);
  EXPECT_EQ((*result)["fillAttempts"], 0);
}

TEST_F(WorldFillPassTest, ThreeBadRepliesExhaustTheFill) {
  // Three invalid replies use up the attempts; the result keeps the last parse error together with
  // an exhaustion warning.
  for (int i = 0; i < 3; ++i) server_.reply_json(kChatPath, chat_reply("still no json"));
  const auto result = run_world_entry_fill_pass(input(mira_));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(server_.requests().size(), 3u);
  EXPECT_EQ((*result)["ok"], false);
  EXPECT_EQ((*result)["error"], "Target fill returned invalid JSON (World entry translate response is not JSON.).");
  EXPECT_EQ((*result)["fillHarness"]["warnings"].back()["message"],
            "Target fill repair exhausted after 3 attempts; best-effort kept.");
  EXPECT_EQ((*result)["fillAttempts"], 3);
}

TEST_F(WorldFillPassTest, ProviderErrorBecomesTheLastWarning) {
  // A 400 answer with an OpenAI-style error body; its message must reach the pass error, and the
  // state is the prepared one with attempt 0.
  server_.reply_json(kChatPath, {{"error", {{"message", "unsupported parameter: top_k"}, {"type", "invalid_request_error"}}}}, 400);
  const auto fill = run_world_fill_pass(input(mira_));
  ASSERT_TRUE(fill) << fill.error();
  EXPECT_EQ((*fill)["ok"], false);
  EXPECT_EQ((*fill)["failureClassification"], "provider_error");
  ASSERT_TRUE((*fill)["error"].is_string());
  EXPECT_NE((*fill)["error"].get<std::string>().find("unsupported parameter: top_k"), std::string::npos) << fill->dump();
  EXPECT_EQ((*fill)["state"]["attempt"], 0);

  // Each pass makes its own request, so the error reply is queued a second time.
  server_.reply_json(kChatPath, {{"error", {{"message", "unsupported parameter: top_k"}, {"type", "invalid_request_error"}}}}, 400);
  const auto result = run_world_entry_fill_pass(input(mira_));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["ok"], false);
  // The stopped fill answers its reason, so an accept can say why no names were filled.
  EXPECT_EQ((*result)["error"], (*fill)["error"]);
  EXPECT_EQ((*result)["diagnostics"]["warnings"].back(), (*fill)["error"]);
}

// Steps of our own, to reach the envelopes the real steps never produce.
struct ScriptedSteps {
  // Each field is the canned envelope its step returns; tests overwrite single fields to reach one
  // branch at a time.
  Json prepared = {{"ok", true}, {"state", {{"attempt", 0}}}};
  Json prompt = {{"ok", true}, {"prompt", {{"systemPrompt", "s"}, {"userPrompt", "u"}}}};
  std::function<Json(const Json&)> apply = [](const Json&) {
    return Json{{"ok", true}, {"state", {{"attempt", 1}}}, {"shouldContinue", false}};
  };
  // Counts provider rounds so tests can tell how often the loop called the provider.
  int rounds = 0;
  bool provider_fails = false;

  // The lambdas capture this, so the ScriptedSteps object must outlive every pass run with the
  // steps it returns.
  WorldFillSteps steps() {
    return {[this](const Json&) -> core::Result<Json> { return prepared; },
            [this](const Json&) -> core::Result<Json> { return prompt; },
            [this](const Json&, const Json&) -> core::Result<provider::ProviderReply> {
              ++rounds;
              provider::ProviderReply reply;
              // Only ok is set and the reply carries no error text, which lets the pass's default
              // message appear.
              reply.ok = !provider_fails;
              reply.text = "{}";
              return reply;
            },
            [this](const Json& round) -> core::Result<Json> { return apply(round); }};
  }
};

TEST(WorldFillPassEnvelopes, RefusalsDefaultsAndRoundLimits) {
  ScriptedSteps refused_prepare;
  // The string "true" is not boolean true, so prepare counts as refused; the numeric error is
  // replaced by a default message and the answer carries no state.
  refused_prepare.prepared = {{"ok", "true"}, {"state", {}}, {"error", 5}};
  EXPECT_EQ(*run_world_fill_pass_with(Json::object(), refused_prepare.steps()),
            Json::parse(R"({"error":"Fill pass prepare failed.","failureClassification":"fill_prepare_failed","ok":false})"));

  ScriptedSteps no_state;
  no_state.prepared = {{"ok", true}};
  // A prepare answer without state is an error of the pass itself, not a failure envelope.
  EXPECT_EQ(run_world_fill_pass_with(Json::object(), no_state.steps()).error(), "Fill pass prepare missing state.");

  ScriptedSteps nothing;
  // needsProvider false skips the provider entirely and echoes the prepared state with skipped
  // set.
  nothing.prepared["needsProvider"] = false;
  EXPECT_EQ(*run_world_fill_pass_with(Json::object(), nothing.steps()),
            Json::parse(R"({"ok":true,"skipped":true,"state":{"attempt":0}})"));
  EXPECT_EQ(nothing.rounds, 0);

  ScriptedSteps refused_prompt;
  // ok 1 is not true either; the prompt's string error is kept and the prepared state is attached.
  refused_prompt.prompt = {{"ok", 1}, {"error", "no prompt today"}};
  EXPECT_EQ(*run_world_fill_pass_with(Json::object(), refused_prompt.steps()),
            Json::parse(R"({"error":"no prompt today","failureClassification":"fill_prompt_failed","ok":false,"state":{"attempt":0}})"));

  ScriptedSteps silent_failure;
  silent_failure.provider_fails = true;
  EXPECT_EQ(*run_world_fill_pass_with(Json::object(), silent_failure.steps()),
            Json::parse(R"({"error":"Native provider HTTP failed.","failureClassification":"provider_error","ok":false,"state":{"attempt":0}})"));

  ScriptedSteps refused_apply;
  // Apply receives the round with providerOutput; when it refuses, its own state with attempt 9 is
  // discarded and the prepared state is returned.
  refused_apply.apply = [](const Json& round) {
    EXPECT_TRUE(round.contains("providerOutput"));
    return Json{{"ok", false}, {"state", {{"attempt", 9}}}};
  };
  EXPECT_EQ(*run_world_fill_pass_with(Json::object(), refused_apply.steps()),
            Json::parse(R"({"error":"Fill pass apply failed.","failureClassification":"fill_apply_failed","ok":false,"state":{"attempt":0}})"));

  ScriptedSteps stops_at_three;
  // Each apply raises attempt and asks to continue; the loop ends after three rounds with attempt
  // 3.
  int attempt = 0;
  stops_at_three.apply = [&attempt](const Json&) {
    return Json{{"ok", true}, {"state", {{"attempt", ++attempt}}}, {"shouldContinue", true}};
  };
  EXPECT_EQ((*run_world_fill_pass_with(Json::object(), stops_at_three.steps()))["state"]["attempt"], 3);
  EXPECT_EQ(stops_at_three.rounds, 3);

  // A step that never counts its attempts is stopped by the pass itself.
  ScriptedSteps never_counts;
  // An empty state never reaches an attempt count, so only kFillPassProviderRoundLimit ends this
  // loop; shouldContinue is not copied into the answer.
  never_counts.apply = [](const Json&) { return Json{{"ok", true}, {"state", Json::object()}, {"shouldContinue", true}}; };
  EXPECT_EQ(*run_world_fill_pass_with(Json::object(), never_counts.steps()), Json::parse(R"({"ok":true,"state":{}})"));
  EXPECT_EQ(never_counts.rounds, kFillPassProviderRoundLimit);

  ScriptedSteps not_true;
  // Only boolean true continues the loop; the string "true" ends it after one round.
  not_true.apply = [](const Json&) { return Json{{"ok", true}, {"state", Json::object()}, {"shouldContinue", "true"}}; };
  run_world_fill_pass_with(Json::object(), not_true.steps());
  EXPECT_EQ(not_true.rounds, 1);
}

}  // namespace fill_pass_test
}  // namespace talmosk::world_pass
