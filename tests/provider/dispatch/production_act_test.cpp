// The native production act, its deferred auto-revise and the chapter
// production envelope.
#include "provider/dispatch/production_act.hpp"

#include <gtest/gtest.h>

#include "core/hash.hpp"
#include "dispatch_fixture.hpp"
#include "provider/dispatch/chapter_production_envelope.hpp"
#include "runtime/chapter_abort_registry.hpp"
#include "support/command_surface_fixture.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::provider {
namespace production_act_test {

using core::Json;

// The defaults are an empty orchestration profile and no harness issues. The prompt's debug object
// is opaque and is checked later to come back unchanged in the result.
Json precompiled(Json orchestration = Json::object(), Json issues = Json::array()) {
  return {{"prompt", {{"systemPrompt", "Translate faithfully."}, {"userPrompt", "Bonjour"}, {"debug", {{"v", 1}}}}},
          {"preCallHarness", {{"issues", std::move(issues)}}},
          {"effectiveProfile", {{"orchestration", std::move(orchestration)}}}};
}

// Settings send the act to the fake provider with a canned answer. update() merges extra at the
// top level, so a key in extra replaces a same-named key here.
Json fake_act_request(const std::string& answer, Json extra = Json::object()) {
  Json request = {{"precompiledProduction", precompiled()},
                  {"settings", {{"useFakeProvider", true}, {"fakeProviderResponse", answer}}},
                  {"runId", "run-act"},
                  {"sourceText", "Bonjour"}};
  request.update(extra);
  return request;
}

TEST(ProductionAct, TemperatureByTaskAndProfile) {
  struct Case {
    const char* orchestration;
    const char* task;
    double expected;
  };
  // The rows fix the lookup order. A top-level temperature wins, as in 0.7 over revise's 0.1. Next
  // comes a numeric temperature inside the task object, then <task>Temperature. The defaults are
  // 0.25 for translate and 0.18 for revise. A task object whose temperature is a string yields the
  // default, not translateTemperature. A non-object task entry falls through to
  // translateTemperature. "polish" reads the revise entries.
  const Case cases[] = {
      {R"({"translate": {"temperature": "0.3"}, "translateTemperature": 0.4})", "translate", 0.25},
      {R"({"translateTemperature": 0.4})", "translate", 0.4},
      {R"({"translate": {"temperature": 0.3}})", "translate", 0.3},
      {R"({"translate": 5, "translateTemperature": 0.4})", "translate", 0.4},
      {"{}", "revise", 0.18},
      {"{}", "translate", 0.25},
      {R"({"temperature": 0.7, "revise": {"temperature": 0.1}})", "revise", 0.7},
      {R"({"temperature": 0.7})", "translate", 0.7},
      {R"({"revise": {"temperature": 0.1}, "translateTemperature": 0.9})", "polish", 0.1},
      {R"({"reviseTemperature": 1})", "revise", 1.0},
  };
  for (const Case& row : cases) {
    EXPECT_DOUBLE_EQ(resolve_act_temperature(Json::parse(row.orchestration), row.task), row.expected)
        << row.orchestration << " " << row.task;
  }
}

TEST(ProductionAct, OutputLimitFromTheTextAndTheWindow) {
  const std::string six_thousand(6000, 'x');
  struct Case {
    const char* name;
    Json request;
    Json orchestration;
    const char* task;
    std::uint32_t expected;
  };
  // 6000 characters give 6500 tokens, and a 1.5 multiplier scales that to 9750. A window of at
  // most 8192 caps the base at 4096 before the multiplier (4096 × 1.5 = 6144), while 8193 lifts
  // the cap. Short or missing text gives 4096, 30000 characters give 16384, and a zero multiplier
  // gives 1, not 0.
  const Case cases[] = {
      {"6000 characters", {{"sourceText", six_thousand}}, Json::object(), "translate", 6500},
      {"with multiplier", {{"sourceText", six_thousand}}, {{"maxTokensMultiplier", 1.5}}, "translate", 9750},
      {"small window", {{"sourceText", six_thousand}, {"settings", {{"probedContextWindowTokens", 8192}}}},
       Json::object(), "translate", 4096},
      {"small window with multiplier",
       {{"sourceText", six_thousand}, {"settings", {{"probedContextWindowTokens", 8192}}}},
       {{"maxTokensMultiplier", 1.5}}, "translate", 6144},
      {"large window", {{"sourceText", six_thousand}, {"settings", {{"probedContextWindowTokens", 8193}}}},
       Json::object(), "translate", 6500},
      {"no text", Json::object(), Json::object(), "translate", 4096},
      {"zero multiplier", {{"sourceText", six_thousand}}, {{"maxTokensMultiplier", 0}}, "translate", 1},
      {"revise reads the draft", {{"sourceText", six_thousand}, {"draftText", "short"}}, Json::object(), "revise",
       4096},
      {"characters, not bytes", {{"sourceText", std::string(30000, 'x')}}, Json::object(), "translate", 16384},
      {"multi-byte text", {{"sourceText", [] {
                              // Builds 6000 two-byte characters (12000 bytes) and expects the same
                              // 6500 as the 6000 ASCII characters, so the length is counted in
                              // characters.
                              std::string text;
                              for (int i = 0; i < 6000; ++i) text += "é";
                              return text;
                            }()}},
       Json::object(), "translate", 6500},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(resolve_act_output_limit(row.request, row.orchestration, row.task), row.expected) << row.name;
  }
}

// A small window holds the prompt and the answer together: the answer gets
// what the prompt leaves (less a sixteenth of the window), at least 256.
TEST(ProductionAct, OutputFitsTheWindowBesideThePrompt) {
  const std::string system(400, 's');  // 100 tokens
  const std::string user(6000, 'u');   // 1500 tokens
  struct Case {
    const char* name;
    Json settings;
    std::uint32_t limit;
    std::uint32_t expected;
  };
  // For a window of 4096, the answer gets 4096 − 100 − 1500 − 8 − 256 = 2232, where 256 is the
  // window's sixteenth. With a window of 1024 the 1600 prompt tokens leave nothing, so the floor
  // of 256 applies. A limit already below the fit is kept. A zero or string window counts as
  // unknown and leaves the limit unchanged.
  const Case cases[] = {
      {"no window", Json::object(), 4096, 4096},
      {"window of 4096", {{"probedContextWindowTokens", 4096}}, 4096, 4096 - 100 - 1500 - 8 - 256},
      {"limit already smaller", {{"probedContextWindowTokens", 4096}}, 1000, 1000},
      {"prompt fills the window", {{"probedContextWindowTokens", 1024}}, 4096, 256},
      {"zero window is unknown", {{"probedContextWindowTokens", 0}}, 4096, 4096},
      {"window as text is unknown", {{"probedContextWindowTokens", "4096"}}, 4096, 4096},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(fit_output_to_window(row.limit, row.settings, system, user), row.expected) << row.name;
  }
}

TEST(ProductionAct, PreCallHarnessGate) {
  // Builds one issue entry. Severity defaults to "blocked", and the message can be any JSON value,
  // so non-string messages can be tested.
  const auto issue = [](const char* code, Json message, const char* severity = "blocked") {
    return Json{{"code", code}, {"severity", severity}, {"message", std::move(message)}};
  };
  struct Case {
    const char* name;
    Json issues;
    std::optional<std::string> error;
  };
  // Only the issue code decides blocking: the two H_PRMT codes shown block, even at "warning"
  // severity, and H_OTHER does not. At most three messages are joined with " | ", and more add "
  // ...". A non-string message drops the list and ends with a period. Issues that are not an array
  // never block.
  const Case cases[] = {
      {"two blocking codes", {issue("H_PRMT_SYSTEM_EMPTY", "A", "warning"), issue("H_PRMT_SOURCE_MISSING", "B")},
       "Pre-call harness blocked provider: A | B"},
      {"five messages",
       {issue("H_PRMT_SYSTEM_EMPTY", "m1"), issue("H_PRMT_SYSTEM_EMPTY", "m2"), issue("H_PRMT_SYSTEM_EMPTY", "m3"),
        issue("H_PRMT_SYSTEM_EMPTY", "m4"), issue("H_PRMT_SYSTEM_EMPTY", "m5")},
       "Pre-call harness blocked provider: m1 | m2 | m3 ..."},
      {"no text message", {issue("H_PRMT_SOURCE_MISSING", 7)}, "Pre-call harness blocked provider."},
      {"another code", {issue("H_OTHER", "x")}, std::nullopt},
      {"not an array", Json::object(), std::nullopt},
  };
  for (const Case& row : cases) {
    // Running the gate for "revise" is what sets debug.revision to true. A blocked result carries
    // no runtimeTimings.
    auto blocked = run_precall_harness_gate(precompiled(Json::object(), row.issues), "revise");
    ASSERT_EQ(blocked.has_value(), row.error.has_value()) << row.name;
    if (!blocked) continue;
    EXPECT_EQ((*blocked)["error"], *row.error) << row.name;
    EXPECT_EQ((*blocked)["ok"], false);
    EXPECT_EQ((*blocked)["debug"]["revision"], true);
    EXPECT_FALSE(blocked->contains("runtimeTimings"));
  }
}

TEST(ProductionAct, ResultShapesThroughTheFakeProvider) {
  // Passing nullopt unsets the fake-provider delay variable for this test's scope.
  testing::ScopedEnv no_delay("TAL_MOSK_FAKE_PROVIDER_DELAY_MS", std::nullopt);
  // An act input without a `request` key is the act request itself.
  auto answered = run_native_production_act(
      fake_act_request("  Hello  ", {{"gswPickedIds", {"g1"}}}), "translate", nullptr, nullptr);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ((*answered)["ok"], true);
  EXPECT_EQ((*answered)["translation"], "Hello");
  EXPECT_EQ((*answered)["provider"], "fake");
  const Json& debug = (*answered)["debug"];
  EXPECT_EQ(debug["prompt"]["systemPrompt"], "Translate faithfully.");
  EXPECT_EQ(debug["prompt"]["debug"], (Json{{"v", 1}}));
  EXPECT_EQ(debug["harness"], (Json{{"issues", Json::array()}}));
  EXPECT_EQ(debug["providerMetadata"]["finishReason"], "stop");
  EXPECT_TRUE(debug["providerMetadata"]["retryAttempts"].is_null());
  EXPECT_EQ(debug["gswPickedIds"], (Json{"g1"}));
  EXPECT_FALSE(debug.contains("compileWarnings"));
  const Json& timings = (*answered)["runtimeTimings"];
  EXPECT_EQ(timings["nativeGraphActNative"], true);
  EXPECT_EQ(timings["providerHttpMs"], timings["nativeProviderPathMs"]);
  // The hydrate, compile and finalize timings are expected to be 0 on this path.
  for (const char* zero : {"nativeHydrateMs", "workerCompileMs", "workerFinalizeMs"}) EXPECT_EQ(timings[zero], 0);

  // Wrapping the act request in a "request" key is unwrapped as well. A whitespace-only answer
  // gives an ok:false result that still has timings but no translation field.
  auto empty = run_native_production_act(Json{{"request", fake_act_request(" \n ")}}, "revise", nullptr, nullptr);
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["ok"], false);
  EXPECT_EQ((*empty)["error"], "Production act returned empty translation.");
  EXPECT_TRUE(empty->contains("runtimeTimings"));
  EXPECT_FALSE(empty->contains("translation"));
}

TEST(ProductionAct, Errors) {
  Json blocked_by_gate = fake_act_request("x");
  // A 0xff byte in the user prompt makes the act fail outright, rather than return an ok:false
  // result.
  blocked_by_gate["precompiledProduction"]["prompt"]["userPrompt"] = std::string("bad \xff");
  Json without_precompiled = fake_act_request("x");
  without_precompiled.erase("precompiledProduction");
  Json null_precompiled = fake_act_request("Fine");
  null_precompiled["precompiledProduction"] = nullptr;
  struct Case {
    const char* name;
    Json input;
    // A shared atomic flag. nullptr means the act has no abort flag.
    AbortFlag abort;
    std::string error;
  };
  const Case cases[] = {
      {"flag already set", fake_act_request("x"), std::make_shared<std::atomic<bool>>(true),
       "Native provider request aborted."},
      {"no precompiled production", without_precompiled, nullptr,
       "Graph production act requires precompiledProduction."},
  };
  for (const Case& row : cases) {
    auto result = run_native_production_act(row.input, "translate", row.abort, nullptr);
    ASSERT_FALSE(result) << row.name;
    EXPECT_EQ(result.error(), row.error) << row.name;
  }
  auto gate = run_native_production_act(blocked_by_gate, "translate", nullptr, nullptr);
  ASSERT_FALSE(gate);
  EXPECT_TRUE(gate.error().starts_with("SEC_EGRESS_SCAN_FAILED: ")) << gate.error();
  // A present precompiled production of any type passes the check; the empty
  // prompt then goes to the provider as it is.
  auto odd = run_native_production_act(null_precompiled, "translate", nullptr, nullptr);
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ((*odd)["translation"], "Fine");
  EXPECT_TRUE((*odd)["debug"]["harness"].is_null());
}

TEST(DeferredAutoRevise, AllowanceAndMerge) {
  const Json allowed_profile = precompiled();
  const Json auto_settings = {{"revisionMode", "auto"}};
  struct Allow {
    const char* name;
    Json request;
    Json precompiled;
    bool allowed;
  };
  // chapterSegmentTranslate rules out auto-revise even when revisionMode is "auto". The mode must
  // be exactly lower-case "auto". Only a boolean autoReviseAllowed of false forbids it, and the
  // string "false" does not.
  const Allow allowance[] = {
      {"segment translate", {{"chapterSegmentTranslate", true}, {"settings", auto_settings}}, allowed_profile, false},
      {"no settings", Json::object(), allowed_profile, false},
      {"Auto in capitals", {{"settings", {{"revisionMode", "Auto"}}}}, allowed_profile, false},
      {"auto", {{"settings", auto_settings}}, allowed_profile, true},
      {"profile forbids", {{"settings", auto_settings}}, precompiled({{"autoReviseAllowed", false}}), false},
      {"text false allows", {{"settings", auto_settings}}, precompiled({{"autoReviseAllowed", "false"}}), true},
  };
  for (const Allow& row : allowance) {
    EXPECT_EQ(is_auto_revise_allowed(row.request, row.precompiled), row.allowed) << row.name;
  }

  // Builds an act result that carries the deferredAutoRevise marker. The provider key is set only
  // when provider is not null, so null rows test an absent provider.
  const auto result = [](Json provider, bool ok = true) {
    Json made = {{"ok", ok}, {"translation", "t"}, {"debug", {{"pass", 1}}}, {"deferredAutoRevise", true}};
    if (!provider.is_null()) made["provider"] = std::move(provider);
    return made;
  };
  struct Merge {
    Json first;
    Json second;
    std::string provider;
  };
  // Two providers are joined with "+". A missing or empty second provider becomes "+auto-revise".
  // A missing first provider leaves the second alone, and with neither the result is an empty
  // string.
  const Merge merges[] = {
      {"openai", "gemini", "openai+gemini"},
      {"openai", nullptr, "openai+auto-revise"},
      {"openai", "", "openai+auto-revise"},
      {nullptr, "gemini", "gemini"},
      {nullptr, nullptr, ""},
  };
  // In every merge the first pass's debug is moved under debug.firstPassAct, and the
  // deferredAutoRevise marker is removed.
  for (const Merge& row : merges) {
    Json first = result(row.first);
    first["debug"] = {{"pass", "first"}};
    const Json merged = run_deferred_auto_revise(first, result(row.second));
    EXPECT_EQ(merged["provider"], row.provider);
    EXPECT_EQ(merged["debug"]["firstPassAct"], (Json{{"pass", "first"}}));
    EXPECT_FALSE(merged.contains("deferredAutoRevise"));
  }
  // When the second pass's debug is not an object, it is returned as it is, with no firstPassAct
  // added.
  Json no_debug = result("gemini");
  no_debug["debug"] = "text";
  EXPECT_EQ(run_deferred_auto_revise(result("openai"), no_debug)["debug"], "text");

  ::testing::internal::CaptureStderr();
  Json first = result("openai");
  const Json kept = run_deferred_auto_revise(first, result("gemini", false));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  first.erase("deferredAutoRevise");
  EXPECT_EQ(kept, first);
  EXPECT_NE(logged.find("Auto-revise after translate failed; keeping first-pass translation."), std::string::npos);
}

TEST(ChapterProductionEnvelope, RecordAndPayload) {
  ChapterProductionEnvelopeInput input;
  input.project_id = "p1";
  input.chapter_id = "0123456789abcdef0123456789abcdef0123";
  input.source_text = "Source";
  input.suggested_text = std::string(500, 'a');
  input.rationale = "Batch translation";
  input.proposal_id = "  prop-1  ";
  input.harness_blocked = false;
  input.harness_warning_count = 0;
  input.section_scope = Json(nullptr);
  // The id is trimmed ("  prop-1  " becomes "prop-1"). The summary is "Chapter " followed by the
  // first 8 characters of the chapter id and the first 80 characters of the suggested text.
  // sourceHash is the SHA-256 hex of the source text, and updatedAt is the timestamp passed in.
  const Json record = build_chapter_production_envelope(input, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(record["id"], "prop-1");
  EXPECT_EQ(record["payload"]["id"], "prop-1");
  EXPECT_EQ(record["summary"], "Chapter 01234567: " + std::string(80, 'a'));
  EXPECT_EQ(record["pipelineSource"], "Batch");
  EXPECT_EQ(record["payload"]["pipelineSource"], "Batch");
  EXPECT_TRUE(record["threadId"].is_null());
  EXPECT_EQ(record["payload"]["sourceHash"], core::sha256_hex("Source"));
  EXPECT_EQ(record["updatedAt"], "2026-01-01T00:00:00.000Z");
  // threadId is null at the top level but absent from the payload, and a null section scope or
  // false/zero harness values are left out as well.
  for (const char* absent : {"threadId", "harnessBlocked", "harnessWarningCount", "sectionScope", "compareDraft"}) {
    EXPECT_FALSE(record["payload"].contains(absent)) << absent;
  }
  EXPECT_EQ(record["payload"]["status"], "pending_human_promote");
  EXPECT_EQ(record["payload"]["field"], "translated");

  const struct {
    const char* rationale;
    std::optional<std::string> source;
  } words[] = {{"Batch", std::nullopt}, {"Batchwork run", std::nullopt}, {"Editor note", "Editor"},
               {"Effortless go", "Effortless"}, {"editor note", std::nullopt}};
  for (const auto& row : words) {
    ChapterProductionEnvelopeInput plain;
    // The multi-byte ids and text are shorter than the cut lengths, so the summary keeps them
    // whole. With no proposal id, a 36-character id is generated and shared with the payload.
    plain.chapter_id = "é";
    plain.suggested_text = "ééé";
    plain.rationale = row.rationale;
    // An empty thread id and set harness fields do appear in the payload, unlike the unset ones
    // above.
    plain.thread_id = "";
    plain.harness_blocked = true;
    plain.harness_warning_count = 2;
    const Json built = build_chapter_production_envelope(plain, "t");
    EXPECT_EQ(built["pipelineSource"], row.source ? Json(*row.source) : Json(nullptr)) << row.rationale;
    EXPECT_EQ(built["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(built["id"], built["payload"]["id"]);
    EXPECT_EQ(built["summary"], "Chapter é: ééé");
    EXPECT_EQ(built["payload"]["threadId"], "");
    EXPECT_EQ(built["payload"]["harnessBlocked"], true);
    EXPECT_EQ(built["payload"]["harnessWarningCount"], 2);
  }
}

// An abort through the command surface before the act starts: the act's call
// ends at once and nothing reaches the provider.
class NativeActAbortTest : public testing::CommandSurfaceTest {
 protected:
  // Each test gets its own server, not the suite-shared one. origins_ is declared after server_,
  // so it is built from the server's URL and destroyed first.
  testing::MockProviderServer server_;
  ScopedCloudApiBaseUrls origins_{server_.base_url(), server_.base_url()};
};

TEST_F(NativeActAbortTest, AnAbortBeforeTheActStopsItsCall) {
  const std::string run_id = "run-abort-before-act";
  // The abort succeeds both times, so repeating it for the same run is accepted.
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(ok("abort_native_chapter_production_command", {{"runId", run_id}}),
              (Json{{"success", true}, {"runId", run_id}, {"aborted", true}}));
  }
  Json request = {{"precompiledProduction", precompiled()},
                  {"settings", {{"apiKey", kOpenAiKey}, {"modelId", "gpt-test"}}},
                  {"runId", run_id},
                  {"sourceText", "Bonjour"}};
  // The flag is fetched after the abort and already carries it. The registry entry is removed
  // after the call so it does not outlive the test.
  const runtime::ChapterAbortFlag flag = runtime::get_chapter_abort_flag(run_id);
  auto result = run_native_production_act(Json{{"request", request}}, "translate", flag, &**db_);
  runtime::remove_chapter_abort_flag(run_id);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Native provider request aborted.");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(NativeActAbortTest, AnActReachesTheMockWithItsRunSettings) {
  server_.reply_json(kChatPath, chat_answer("  Bonjour traduit  "));
  // There is no runId here. maxAttempts of 1 from the profile is what debug reports as
  // retryAttempts.
  Json request = {{"precompiledProduction", precompiled({{"providerRetry", {{"maxAttempts", 1}}}})},
                  {"settings", {{"apiKey", kOpenAiKey}, {"modelId", "gpt-test"}}},
                  {"sourceText", "Bonjour"}};
  const runtime::ChapterAbortFlag flag = runtime::get_chapter_abort_flag("run-reaches-mock");
  auto result = run_native_production_act(request, "translate", flag, &**db_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["translation"], "Bonjour traduit");
  EXPECT_EQ((*result)["provider"], "openai");
  EXPECT_EQ((*result)["debug"]["providerMetadata"]["retryAttempts"], 1);
  // The serialised result must not contain the API key anywhere.
  EXPECT_EQ(result->dump().find(kOpenAiKey), std::string::npos);
  const Json body = server_.requests().back().json();
  EXPECT_EQ(body["messages"], Json::parse(R"([{"role":"system","content":"Translate faithfully."},
                                               {"role":"user","content":"Bonjour"}])"));
  // With no orchestration temperatures, translate uses 0.25. The short source "Bonjour" gets the
  // 4096-token output limit.
  EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.25);
  EXPECT_EQ(body["max_tokens"], 4096);
  EXPECT_TRUE(server_.violations().empty());
}

}  // namespace production_act_test
}  // namespace talmosk::provider
