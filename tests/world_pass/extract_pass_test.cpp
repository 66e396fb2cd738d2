/*
 * Runs the world extraction pass end to end against a mock provider server and checks its result
 * envelopes. The fixture writes a small English-to-Burmese project into a temp directory and
 * plants keys both in the request settings and in an in-memory credential store. Each test queues
 * chat replies before running the pass. The run helper checks that no request body or result
 * carries either planted key. Some tests swap the prompt, provider round or apply step through
 * WorldExtractSteps, either to watch what those steps receive or to force failure envelopes. The
 * last test calls the target fill helpers directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/credential_store.hpp"
#include "platform/memory_credential_store.hpp"
#include "provider/client/catalog.hpp"
#include "support/mock_provider_server.hpp"
#include "support/temp_dir.hpp"
#include "world_bible/extraction_answer_keep.hpp"
#include "world_pass/extract_pass.hpp"
#include "world_pass/pass_requests.hpp"
#include "world_pass/target_fill.hpp"

namespace talmosk::world_pass {
namespace extract_pass_test {

using core::Json;
using pass_requests::chat_reply;
using testing::ScopedEnv;

// Initialised before any test runs, so no proxy setting can redirect calls meant for the local
// mock server.
const bool kProxiesCleared = testing::clear_proxy_environment();
constexpr const char* kChatPath = "/v1/chat/completions";
// Two distinct keys. This one sits in settings.apiKey and the credential store, and the runtime
// one sits under __runtimeSecrets. holds_a_key searches for both, so a leak of either is caught.
constexpr const char* kPlantedOpenAi = "sk-planted-world-extract";
constexpr const char* kPlantedRuntime = "planted-runtime-world-extract";
constexpr const char* kSource = "Lan waited at the gate of Yangon. Mira waved from the ferry.";
// Passing this as translatedText marks the chapter as drafted, which is what makes the pass run
// target fill after extraction.
constexpr const char* kDraft = "လန်းသည် ရန်ကုန်တံခါးဝတွင် စောင့်နေသည်။ မီရာသည် ဖယ်ရီပေါ်မှ လက်ပြသည်။";

// An English to Burmese project whose World Bible holds Mira and whose
// chapter store holds c1 with a Burmese draft. The key is in the credential
// store too: the target fill's calls, made after the keys left `settings`,
// find it there.
class WorldExtractPassTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so server_ exists before origins_ reads its base_url.
  // Both cloud origins then point at the mock, and options() makes the mock accept only the
  // planted OpenAI key.
  WorldExtractPassTest() : server_(options()), origins_(server_.base_url(), server_.base_url()) {
    // Same ref as the input's openaiSecretRef, so calls that no longer see settings can still
    // resolve the key from the store.
    auto entry = platform::open_credential_entry(platform::kCredentialService, "openai:default");
    EXPECT_TRUE(entry && store_.write_secret(*entry, kPlantedOpenAi));
    testing::write_file(project_ / "project.json", R"({"id":"book","language_from":"English","language_to":"Burmese"})");
    // Mira already has a Burmese target form here, which is why the first test counts her as
    // skippedExisting rather than proposing her.
    testing::write_file(project_ / "world-bible.json",
                        R"({"entries":[{"id":"mira","canonicalName":"Mira","naming":{"targetForms":["မီရာ"]}}]})");
    // The index lists only c1, so asking for c9 matches no chapter.
    testing::write_file(project_ / "chapters/index.json", R"([{"id":"c1","title":"Dawn"}])");
    testing::write_file(project_ / "chapters/content/c1/source.md", kSource);
    testing::write_file(project_ / "chapters/content/c1/translated.md", kDraft);
  }

  static testing::MockProviderServer::Options options() {
    testing::MockProviderServer::Options options;
    options.openai_key = kPlantedOpenAi;
    return options;
  }

  // translated is null for an undrafted chapter or kDraft for a drafted one. Settings carry the
  // key three ways so that run can prove none of them leaks.
  Json input(const Json& translated, const char* chapter_id = "c1") const {
    return {{"projectId", "book"},
            {"projectPath", project_.path().string()},
            {"chapterId", chapter_id},
            {"chapterTitle", "Dawn"},
            {"sourceText", kSource},
            {"translatedText", translated},
            {"settings",
             {{"apiKey", kPlantedOpenAi},
              {"openaiSecretRef", "openai:default"},
              {"__runtimeSecrets", {{"openai", kPlantedRuntime}}},
              {"activeApiModel", "gpt-4o-mini"}}}};
  }

  // Uses EXPECT rather than ASSERT so every check reports, then returns an empty Json on failure
  // so callers indexing it do not crash.
  Json run(const Json& pass_input) {
    auto result = run_world_extract_pass(pass_input);
    EXPECT_TRUE(result) << result.error();
    EXPECT_TRUE(server_.violations().empty()) << server_.violations().front();
    for (const testing::RecordedRequest& request : server_.requests()) EXPECT_FALSE(holds_a_key(request.body));
    EXPECT_FALSE(result && holds_a_key(result->dump()));
    return result ? *result : Json();
  }

  // Parsed request bodies in the order the server received them, so index 0 is the first provider
  // call.
  std::vector<Json> bodies() const {
    std::vector<Json> out;
    for (const testing::RecordedRequest& request : server_.requests()) out.push_back(request.json());
    return out;
  }

  static bool holds_a_key(const std::string& text) {
    return text.find(kPlantedOpenAi) != std::string::npos || text.find(kPlantedRuntime) != std::string::npos;
  }

  platform::MemoryCredentialStore store_;
  platform::ScopedCredentialStore scoped_store_{store_};
  ScopedEnv fake_{"TAL_MOSK_FAKE_PROVIDER", std::nullopt};
  ScopedEnv egress_{"TAL_MOSK_SUPERVISOR_EGRESS_MODE", std::nullopt};
  testing::TempDir project_;
  testing::MockProviderServer server_;
  provider::ScopedCloudApiBaseUrls origins_;
};

// Lan without target naming, as a model answers before it knows the draft.
constexpr const char* kLanAnswer =
    R"({"proposals":[{"canonicalName":"Lan","type":"character","sourceQuote":"Lan waited at the gate","confidence":"inferred","content":{"source":{"description":"A girl who waits at the city gate."}}}]})";

// The first reply is bare prose, which forces a repair round. The second is a fenced answer with a
// trailing comma after the last proposal. Mira is skipped as existing, Observer as generic, and
// Ferry Toll is kept with a warning.
TEST_F(WorldExtractPassTest, ProseThenAFencedAnswerGivesPendingRows) {
  const std::string prose = "Let me think about the names in this chapter first.";
  server_.reply_json(kChatPath, chat_reply(prose));
  server_.reply_json(kChatPath, chat_reply(R"(```json
{"proposals": [
  {"canonicalName": "Lan", "type": "character", "sourceQuote": "Lan waited at the gate", "confidence": "inferred",
   "content": {"source": {"description": "A girl who waits at the city gate."}}},
  {"canonicalName": "Mira", "type": "character", "sourceQuote": "Mira waved", "confidence": "inferred",
   "content": {"source": {"description": "A girl on the ferry."}}},
  {"canonicalName": "Observer", "type": "term", "sourceQuote": "Mira waved", "confidence": "inferred",
   "content": {"source": {"description": "Someone who watches."}}},
  {"canonicalName": "Ferry Toll", "type": "term", "sourceQuote": "the ferry", "confidence": "inferred",
   "content": {"source": {"description": "A fare."}}},
]}
```)"));
  std::vector<std::string> step_inputs;
  const WorldExtractSteps& defaults = default_world_extract_steps();
  // Wraps a step so each call records its input's dump before delegating. The step is copied into
  // the lambda, while step_inputs is shared by reference.
  const auto recorded = [&](auto step) {
    return [&step_inputs, step](const Json& value) {
      step_inputs.push_back(value.dump());
      return step(value);
    };
  };
  // provider_round stays unwrapped, so only prompt and apply inputs are logged. Two rounds of two
  // steps gives the expected count of 4.
  const WorldExtractSteps watched{recorded(defaults.prompt), defaults.provider_round, recorded(defaults.apply)};
  auto pass = run_world_extract_pass_with(input(nullptr), watched);
  ASSERT_TRUE(pass) << pass.error();
  const Json& result = *pass;
  EXPECT_EQ(step_inputs.size(), 4u);  // prompt and apply twice
  for (const std::string& text : step_inputs) EXPECT_FALSE(holds_a_key(text)) << text;
  EXPECT_FALSE(holds_a_key(result.dump()));

  const std::vector<Json> sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_DOUBLE_EQ(sent[0]["temperature"].get<double>(), 0.4);
  // The repair round runs cooler than the first call, at 0.15 against 0.4.
  EXPECT_DOUBLE_EQ(sent[1]["temperature"].get<double>(), 0.15);
  // The repair prompt ends with the issue line, the arrow hint and then the previous raw output,
  // here the prose, verbatim.
  EXPECT_TRUE(sent[1]["messages"].back()["content"].get<std::string>().ends_with(
      "- [world.extract.invalid_json] Extract pass returned invalid JSON (World extraction response is not JSON.). "
      "\u2192 Fix the listed issue while keeping valid proposals unchanged.\n\nPrevious JSON (fix listed issues "
      "only):\n" + prose))
      << sent[1].dump();

  EXPECT_EQ(result["ok"], true) << result.dump(1);
  EXPECT_EQ(result["extractAttempts"], 2);
  EXPECT_EQ(result["skippedExisting"], 1);
  EXPECT_EQ(result["skippedGeneric"], 1);
  EXPECT_EQ(result["warnedGeneric"], 1);
  EXPECT_EQ(result["jsonSalvaged"], false);
  EXPECT_EQ(result["provider"], "openai");
  EXPECT_FALSE(result.contains("fillWarning"));
  const Json& rows = result["proposals"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["status"], "pending");
  EXPECT_EQ(rows[0]["entry"]["id"], "lan");
  EXPECT_EQ(rows[0]["evidence"][0]["quote"], "Lan waited at the gate");
  EXPECT_EQ(rows[0]["harness"]["ok"], true);
  EXPECT_EQ(rows[0]["repairMeta"]["extractAttempts"], 2);
  // Every row is stamped with the pass's runId.
  EXPECT_EQ(rows[0]["runId"], result["runId"]);
  EXPECT_EQ(rows[1]["entry"]["id"], "ferry-toll");
  EXPECT_EQ(rows[1]["harness"]["issues"].back()["code"], "world.extract.obvious_term");
}

TEST_F(WorldExtractPassTest, AnAnswerIsKeptUntilItIsReadAndNeverReplayedAfter) {
  const std::filesystem::path kept = project_ / ".tal-mosk" / "world-extraction";
  // Counts files in the keep directory, treating a missing directory as zero.
  const auto kept_files = [&] {
    return std::filesystem::exists(kept) ? std::distance(std::filesystem::directory_iterator(kept), {}) : 0;
  };
  // While the answer is read it is kept, without the caller's key.
  server_.reply_json(kChatPath, chat_reply(kLanAnswer));
  const WorldExtractSteps& defaults = default_world_extract_steps();
  std::ptrdiff_t kept_while_read = -1;
  bool kept_file_holds_a_key = true;
  // Runs inside apply, while the answer is being read, so the count sees the kept file.
  const WorldExtractSteps watched{defaults.prompt, defaults.provider_round, [&](const Json& round) {
                                    kept_while_read = kept_files();
                                    kept_file_holds_a_key =
                                        holds_a_key(testing::read_file(std::filesystem::directory_iterator(kept)->path()));
                                    return defaults.apply(round);
                                  }};
  ASSERT_TRUE(run_world_extract_pass_with(input(nullptr), watched));
  EXPECT_EQ(kept_while_read, 1);
  EXPECT_FALSE(kept_file_holds_a_key);
  EXPECT_EQ(kept_files(), 0) << "read, so dropped";

  // A run whose reading of the answer failed leaves nothing to replay: the
  // next run of the chapter asks the model again.
  const WorldExtractSteps failing{defaults.prompt, defaults.provider_round,
                                  [](const Json&) -> core::Result<Json> { return core::fail("unreadable"); }};
  const WorldExtractSteps refusing{defaults.prompt, defaults.provider_round, [](const Json&) -> core::Result<Json> {
                                     return Json{{"ok", false}, {"error", "World extraction failed."}};
                                   }};
  // Each run in the loop must add exactly one provider request, proving that a fresh call is made.
  std::size_t calls = server_.requests().size();
  for (const WorldExtractSteps* steps : {&failing, &refusing}) {
    server_.reply_json(kChatPath, chat_reply(kLanAnswer));
    (void)run_world_extract_pass_with(input(nullptr), *steps);
    EXPECT_EQ(server_.requests().size(), ++calls);
    EXPECT_EQ(kept_files(), 0);
  }
  server_.reply_json(kChatPath, chat_reply(kLanAnswer));
  // The real steps afterwards must call the model again, taking calls + 1, instead of replaying an
  // earlier answer.
  const Json again = run(input(nullptr));
  EXPECT_EQ(server_.requests().size(), calls + 1) << "the model is asked, not the failed answer replayed";
  ASSERT_EQ(again["proposals"].size(), 1u);
}

TEST_F(WorldExtractPassTest, DraftChapterRowsAreTargetFilled) {
  // Lan's answer has no target forms, so the same answer serves all three extraction attempts
  // until repair is exhausted. The fourth reply is the fill patch.
  for (int i = 0; i < 3; ++i) server_.reply_json(kChatPath, chat_reply(kLanAnswer));
  server_.reply_json(kChatPath, chat_reply(R"({"patch":{"naming":{"targetForms":["လန်း"]},"content":{"target":{"description":"မြို့တံခါးဝတွင် စောင့်သော မိန်းကလေး"}}}})"));
  const Json result = run(input(kDraft));

  const std::vector<Json> sent = bodies();
  ASSERT_EQ(sent.size(), 4u) << result.dump(1);
  // sent[2] is the last extraction repair at 0.15, and sent[3] is the fill call at 0.3.
  EXPECT_DOUBLE_EQ(sent[2]["temperature"].get<double>(), 0.15);
  EXPECT_DOUBLE_EQ(sent[3]["temperature"].get<double>(), 0.3);
  EXPECT_EQ(result["repairMeta"]["exhausted"], true);
  EXPECT_EQ(result["fillAttemptsMax"], 1);
  EXPECT_EQ(result["ok"], true) << result.dump(1);
  ASSERT_EQ(result["proposals"].size(), 1u);
  const Json& lan = result["proposals"][0];
  EXPECT_EQ(lan["status"], "pending");
  EXPECT_EQ(lan["entry"]["naming"]["targetForms"], Json::array({"လန်း"}));
  // The row's harness repairMeta reflects the fill (fillAttempts 1, extractAttempts 0), not the
  // exhausted extraction.
  EXPECT_EQ(lan["harness"]["repairMeta"]["fillAttempts"], 1);
  EXPECT_EQ(lan["harness"]["repairMeta"]["extractAttempts"], 0);
}

// c9 is not in the chapter index, so only the three extraction calls are made and no fill request
// goes out. The row stays blocked with the exhausted warning, and the pass reports ok false
// alongside fillWarning.
TEST_F(WorldExtractPassTest, ChapterMissingFromTheStoreOnlyWarns) {
  for (int i = 0; i < 3; ++i) server_.reply_json(kChatPath, chat_reply(kLanAnswer));
  const Json result = run(input(kDraft, "c9"));
  EXPECT_EQ(server_.requests().size(), 3u);
  EXPECT_EQ(result["fillWarning"], "No chapters matched the requested ids.");
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["proposals"][0]["status"], "blocked");
  EXPECT_EQ(result["proposals"][0]["harness"]["warnings"].back(),
            "Repair exhausted (world.extract.missing_target_forms) \u2014 review before accept.");
}

// A 400 error body becomes an envelope with provider_error classification, the provider's message
// and no state.
TEST_F(WorldExtractPassTest, ProviderErrorEnvelopeHasNoState) {
  server_.reply_json(kChatPath, {{"error", {{"message", "unsupported parameter: top_k"}, {"type", "invalid_request_error"}}}}, 400);
  const Json result = run(input(nullptr));
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["failureClassification"], "provider_error");
  EXPECT_FALSE(result.contains("state"));
  EXPECT_NE(result["error"].get<std::string>().find("unsupported parameter: top_k"), std::string::npos) << result.dump();
}

// Steps of our own, to reach the envelopes the real steps never produce.
struct ScriptedExtractSteps {
  // The default prompt envelope is ok. Tests replace it to reach a refused-prompt case.
  Json prompt = {{"ok", true}, {"prompt", {{"systemPrompt", "s"}, {"userPrompt", "u"}}}};
  // The default apply finishes after one attempt, with shouldContinue false.
  std::function<Json(const Json&)> apply = [](const Json&) {
    return Json{{"ok", true}, {"state", {{"attempt", 1}}}, {"shouldContinue", false}};
  };
  // Counts provider rounds so tests can check how many times the pass called out.
  int rounds = 0;
  bool provider_fails = false;

  // The lambdas capture this, so the struct must outlive the returned steps, and later changes to
  // prompt, apply or provider_fails are seen by them.
  WorldExtractSteps steps() {
    return {[this](const Json&) -> core::Result<Json> { return prompt; },
            [this](const Json&, const Json&) -> core::Result<provider::ProviderReply> {
              ++rounds;
              provider::ProviderReply reply;
              reply.ok = !provider_fails;
              reply.text = "{}";
              return reply;
            },
            [this](const Json& round) -> core::Result<Json> { return apply(round); }};
  }
};

// Each case runs on an empty input object because the scripted steps ignore it.
TEST(WorldExtractPassEnvelopes, RefusalsAndRoundLimits) {
  ScriptedExtractSteps refused_prompt;
  refused_prompt.prompt = {{"ok", false}, {"error", "no prompt today"}, {"extra", 1}};
  // A refused prompt envelope comes back unchanged, extra fields included, and no provider round
  // runs.
  EXPECT_EQ(*run_world_extract_pass_with(Json::object(), refused_prompt.steps()), refused_prompt.prompt);
  EXPECT_EQ(refused_prompt.rounds, 0);

  ScriptedExtractSteps silent_failure;
  silent_failure.provider_fails = true;
  // A failed reply that carries no error text yields this fixed message and classification.
  EXPECT_EQ(*run_world_extract_pass_with(Json::object(), silent_failure.steps()),
            Json::parse(R"({"error":"Native provider HTTP failed.","failureClassification":"provider_error","ok":false})"));

  ScriptedExtractSteps refused_apply;
  // "ok" here is the string "yes", not true, so it counts as failure. The result's state is
  // expected to have attempt 0 and a fresh 36-character runId, not the step's attempt 9.
  refused_apply.apply = [](const Json& round) {
    EXPECT_TRUE(round.contains("providerOutput"));
    return Json{{"ok", "yes"}, {"state", {{"attempt", 9}}}};
  };
  const Json refused = *run_world_extract_pass_with(Json::object(), refused_apply.steps());
  EXPECT_EQ(refused["failureClassification"], "extract_apply_failed");
  EXPECT_EQ(refused["error"], "Extract pass apply failed.");
  EXPECT_EQ(refused["state"]["attempt"], 0);
  EXPECT_EQ(refused["state"]["runId"].get<std::string>().size(), 36u);

  ScriptedExtractSteps no_state;
  // An ok apply without state fails the pass with an error Result instead of an envelope.
  no_state.apply = [](const Json&) { return Json{{"ok", true}}; };
  EXPECT_EQ(run_world_extract_pass_with(Json::object(), no_state.steps()).error(), "Extract pass apply missing state.");

  // A step that never counts its attempts is stopped by the pass itself,
  // and the chapter step still gets the last state.
  ScriptedExtractSteps never_counts;
  // State never carries an attempt and always asks to continue. The pass stops at
  // kExtractPassProviderRoundLimit rounds and still builds a chapter result from the last state.
  never_counts.apply = [](const Json&) {
    return Json{{"ok", true}, {"state", {{"runId", "r"}, {"provider", "p"}}}, {"shouldContinue", true}};
  };
  const Json chapter = *run_world_extract_pass_with(Json::object(), never_counts.steps());
  EXPECT_EQ(never_counts.rounds, kExtractPassProviderRoundLimit);
  EXPECT_EQ(chapter["runId"], "r");
  EXPECT_EQ(chapter["proposals"], Json::array());
  EXPECT_EQ(chapter["ok"], true);

  ScriptedExtractSteps stops_at_three;
  int attempt = 0;
  // Attempts climb 1, 2, 3 with shouldContinue always true, yet the pass stops after three rounds.
  // extractAttempts is 0 because this state carries no repairMeta.
  stops_at_three.apply = [&attempt](const Json&) {
    return Json{{"ok", true}, {"state", {{"attempt", ++attempt}}}, {"shouldContinue", true}};
  };
  EXPECT_EQ((*run_world_extract_pass_with(Json::object(), stops_at_three.steps()))["extractAttempts"], 0);
  EXPECT_EQ(stops_at_three.rounds, 3);
}

TEST(WorldTargetFill, OutcomesWarningsAndTheGate) {
  const Json unfilled = Json::parse(R"({"entry":{"naming":{"targetForms":[""," "]}}})");
  // Entries whose target forms are all blank count as unfilled, as does a row with no entry at
  // all. Without the drafted flag nothing needs filling.
  EXPECT_TRUE(needs_target_fill(unfilled, true));
  EXPECT_FALSE(needs_target_fill(unfilled, false));
  EXPECT_TRUE(needs_target_fill(Json::object(), true));
  EXPECT_FALSE(needs_target_fill(Json::parse(R"({"entry":{"naming":{"targetForms":[" ","လန်း"]}}})"), true));

  Json bare = Json::object();
  // A failed fill with no state gives an empty patch, zero attempts and exhausted meta. It adds a
  // world.fill.skipped warning carrying the error to the row, creating a harness if none exists.
  const TargetFillOutcome failed = read_target_fill_outcome({{"ok", false}, {"error", "boom"}}, "fallback", bare);
  EXPECT_EQ(failed.patch, Json::object());
  EXPECT_EQ(failed.fill_attempts, 0u);
  EXPECT_EQ(failed.repair_meta, Json::parse(R"({"exhausted":true,"residualCodes":[]})"));
  EXPECT_EQ(bare["harness"], Json::parse(R"({"ok":true,"issues":[],
    "warnings":[{"code":"world.fill.skipped","severity":"warning","message":"boom"}]})"));

  Json row = {{"harness", {{"warnings", Json::array()}}}};
  const Json refused = Json::parse(R"({"ok":false,"state":{"lastPatch":{"naming":{}},"fillAttempts":2,"repairMeta":{"exhausted":false}}})");
  // An ok:false fill that still has state keeps its patch, attempts and meta. The warning uses the
  // fallback text because no error was given.
  const TargetFillOutcome kept = read_target_fill_outcome(refused, "fallback", row);
  EXPECT_EQ(kept.patch, Json::parse(R"({"naming":{}})"));
  EXPECT_EQ(kept.fill_attempts, 2u);
  EXPECT_EQ(kept.repair_meta, Json::parse(R"({"exhausted":false})"));
  EXPECT_EQ(row["harness"]["warnings"][0]["message"], "fallback");
  Json skipped = Json::object();
  // A skipped fill that reports ok adds no harness at all.
  read_target_fill_outcome({{"ok", true}, {"skipped", true}, {"state", Json::object()}}, "fallback", skipped);
  EXPECT_FALSE(skipped.contains("harness"));

  Json odd_harness = {{"harness", 5}};
  // A harness that is not an object is left untouched rather than replaced.
  add_fill_skipped_warning(odd_harness, "x");
  EXPECT_EQ(odd_harness["harness"], 5);

  Json result = {{"proposals", Json::array()}};
  // A null, blank or missing translatedText means no draft, so the fill leaves the result
  // unchanged.
  for (const Json& input : {Json{{"translatedText", nullptr}}, Json{{"translatedText", "  "}}, Json::object()}) {
    run_world_target_fill(input, result);
    EXPECT_EQ(result, (Json{{"proposals", Json::array()}}));
  }
}

}  // namespace extract_pass_test
}  // namespace talmosk::world_pass
