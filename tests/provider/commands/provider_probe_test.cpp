/*
 * Exercises the probe_provider_quotas and ai_get_available_models commands through the
 * command-surface fixture, against the suite's shared mock server. Each test scripts the mock's
 * reply for the OpenAI or Gemini models path, calls a command with a settings object, and compares
 * either the whole JSON result or the refusal text. Tests read requests_so_far before and after
 * the credential cases, so a refusal is shown to happen before any HTTP request reaches the mock.
 * Keychain references are backed by secrets stored with plant_secret.
 */
#include "provider/commands/provider_probe.hpp"

#include <gtest/gtest.h>

#include <string>

#include "provider/commands/provider_commands_fixture.hpp"

namespace talmosk::provider {
namespace provider_probe_test {

using core::Json;

// Tail of the refusal text for a provider with no key at all. The tests put "OpenAI" or "Gemini"
// in front of it.
constexpr const char* kNotConfigured =
    " API key is not configured. Paste your key and click Save to Keychain, then Load Models.";
// Tail of the refusal text for a keychain reference whose stored secret is blank, as planted in
// AvailableModelsRefusals.
constexpr const char* kNotLoaded =
    " API key is in keychain settings but could not be loaded. Save to Keychain again or paste the key and use Load "
    "Models.";

// Adds nothing to ProviderCommandsTest. The TearDown violation check and the suite-wide mock and
// origins apply to every test here.
class ProviderProbeTest : public ProviderCommandsTest {};

// Both slots hold a key, so both are probed, and the expected array keeps openai before gemini. A
// 401 from one slot does not refuse the probe: the result stays ok:true and that entry is marked
// unreachable.
TEST_F(ProviderProbeTest, ProbesEachSlotWithAKeyInOrder) {
  server_.reply_json(kOpenAiModelsPath, Json{{"error", "bad key"}}, 401);
  server_.reply_json(kGeminiModelsPath, gemini_models());
  // The active model is padded with spaces, yet its limit is found, so the name is matched after
  // trimming.
  const Json probed = ok("probe_provider_quotas", {{"settings",
                                                     {{"apiKey", kOpenAiKey},
                                                      {"geminiApiKey", kGeminiKey},
                                                      {"activeGeminiModel", " gemini-2.5-flash "}}}});
  // The configured model's input limit; its output limit of 0 counts as absent.
  EXPECT_EQ(probed, Json::parse(R"({"ok":true,"detail":"Provider APIs probed.","providers":[
      {"id":"openai","detail":"OpenAI returned HTTP 401 Unauthorized","reachable":false},
      {"id":"gemini","detail":"Models API reachable (2 models).","reachable":true,"inputTokenLimit":1048576}]})"));
  // Even the 401 detail must not echo the key back.
  EXPECT_EQ(probed.dump().find(kOpenAiKey), std::string::npos);
}

// The count in the detail covers usable models only. With gemini_models, embedding-001
// (embedContent only) is left out and gemini-pro, which lists no methods, still counts, giving "2
// models".
TEST_F(ProviderProbeTest, GeminiLimitsAndCounts) {
  struct Case {
    const char* name;
    Json payload;
    Json settings;
    Json expected_entry;
  };
  // Row 1: gemini-9 is not listed, so the limit comes from gemini-2.5-flash, and its output limit
  // of 0 is left out. Row 2: a payload without "models" is still reachable, with 0 models and no
  // limit fields. Row 3: the count is printed as "1 models", not singularised.
  const Case cases[] = {
      {"model not listed: first usable model with a limit",
       gemini_models(),
       {{"geminiApiKey", kGeminiKey}, {"activeGeminiModel", "gemini-9"}},
       Json::parse(R"({"id":"gemini","detail":"Models API reachable (2 models).","reachable":true,
                       "inputTokenLimit":1048576})")},
      {"no models array",
       Json{{"kind", "empty"}},
       {{"geminiApiKey", kGeminiKey}},
       Json::parse(R"({"id":"gemini","detail":"Models API reachable (0 models).","reachable":true})")},
      {"one usable model still says models",
       Json{{"models", {{{"name", "models/gemini-pro"}, {"outputTokenLimit", 8192}}}}},
       {{"geminiApiKey", kGeminiKey}, {"activeGeminiModel", "gemini-pro"}},
       Json::parse(R"({"id":"gemini","detail":"Models API reachable (1 models).","reachable":true,
                       "outputTokenLimit":8192})")},
  };
  // Only geminiApiKey is set in each row, so exactly one provider entry is expected.
  for (const Case& row : cases) {
    server_.reply_json(kGeminiModelsPath, row.payload);
    const Json probed = ok("probe_provider_quotas", {{"settings", row.settings}});
    ASSERT_EQ(probed["providers"].size(), 1u) << row.name;
    EXPECT_EQ(probed["providers"][0], row.expected_entry) << row.name;
  }
  // whisper-1 is not counted, just like text-embedding-3 in openai_models, so OpenAI reports 0
  // models while still reachable.
  server_.reply_json(kOpenAiModelsPath, Json{{"data", {{{"id", "whisper-1"}}}}});
  EXPECT_EQ(ok("probe_provider_quotas", {{"settings", {{"apiKey", kOpenAiKey}}}})["providers"][0]["detail"],
            "Models API reachable (0 models).");
}

TEST_F(ProviderProbeTest, CredentialProblems) {
  const std::size_t before = requests_so_far();
  // A non-object, an empty object and a whitespace-only key all give the same refusal, so blank
  // keys are treated as absent.
  for (const Json& settings : {Json("text"), Json::object(), Json{{"apiKey", "   "}}}) {
    EXPECT_EQ(refused("probe_provider_quotas", {{"settings", settings}}),
              "No provider credentials configured to probe.")
        << settings.dump();
  }
  // A reference that cannot be read fails the whole probe, plain key or not.
  const std::string missing =
      refused("probe_provider_quotas", {{"settings", {{"apiKey", kOpenAiKey}, {"geminiSecretRef", "gemini-missing"}}}});
  // Only the prefix is fixed; the rest of the text depends on the missing reference.
  EXPECT_TRUE(missing.starts_with("Provider secret not found in OS keychain: ")) << missing;

  // A stored secret that is blank: an entry, and no request for that slot.
  plant_secret("openai-blank", "   ");
  // With only the blank reference set, the probe still succeeds with a single unreachable openai
  // entry rather than being refused.
  EXPECT_EQ(ok("probe_provider_quotas", {{"settings", {{"openaiSecretRef", "openai-blank"}}}}),
            Json::parse(R"({"ok":true,"detail":"Provider APIs probed.","providers":[
                {"id":"openai","detail":"OpenAI keychain entry configured but could not be read.","reachable":false}]})"));
  // No refusal above, and the blank slot sent nothing, so the mock saw no request since the count
  // was taken.
  EXPECT_EQ(requests_so_far(), before);
  // Called with no arguments at all, the command is refused because the settings key is missing.
  EXPECT_NE(refused("probe_provider_quotas").find("missing required key settings"), std::string::npos);
}

// The provider whose model list is read depends on the settings profile. Each row checks which
// path the last request went to.
TEST_F(ProviderProbeTest, AvailableModelsFollowTheProfile) {
  struct Case {
    const char* name;
    Json settings;
    const char* path;  // the list the command must read
  };
  // Row 1: aiProvider "api" wins over providerProfileId "gemini:v1", so OpenAI is listed. Row 2: a
  // hybrid profile with a blank apiService falls back to the Gemini model choice. Row 3:
  // useFakeProvider still lists OpenAI when a real key is given. Row 4: a key passed under
  // __runtimeSecrets is trimmed and used.
  const Case cases[] = {
      {"derived id wins over the given one",
       {{"providerProfileId", "gemini:v1"}, {"aiProvider", "api"}, {"apiKey", kOpenAiKey}},
       kOpenAiModelsPath},
      {"hybrid picks Gemini from the model choice",
       {{"providerProfileId", "hybrid:v1"}, {"apiService", " "}, {"activeGeminiModel", "gemini-2.5-flash"},
        {"geminiApiKey", kGeminiKey}},
       kGeminiModelsPath},
      {"fake provider lists OpenAI with a real key", {{"useFakeProvider", true}, {"apiKey", kOpenAiKey}}, kOpenAiModelsPath},
      {"runtime secret, trimmed",
       {{"providerProfileId", "gemini:v1"}, {"__runtimeSecrets", {{"gemini", "  mock-gemini-key  "}}}},
       kGeminiModelsPath},
  };
  for (const Case& row : cases) {
    // Both fixture lists reduce to two usable models after filtering, which is why every row
    // expects a size of 2.
    server_.reply_json(row.path, std::string(row.path) == kOpenAiModelsPath ? openai_models() : gemini_models());
    const Json listed = ok("ai_get_available_models", {{"settings", row.settings}});
    EXPECT_EQ(listed["success"], true) << row.name;
    EXPECT_EQ(listed["models"].size(), 2u) << row.name;
    EXPECT_EQ(server_.requests().back().path, row.path) << row.name;
  }
  // An empty data array is a success with an empty list, not a refusal.
  server_.reply_json(kOpenAiModelsPath, Json{{"data", Json::array()}});
  EXPECT_EQ(ok("ai_get_available_models", {{"settings", {{"apiKey", kOpenAiKey}}}}),
            Json::parse(R"({"success":true,"models":[]})"));
}

TEST_F(ProviderProbeTest, AvailableModelsRefusals) {
  // Planted before the count is taken, so the request check below covers only the command calls.
  plant_secret("gemini-blank", "");
  const std::size_t before = requests_so_far();
  struct Case {
    const char* name;
    Json settings;
    std::string expected;
  };
  // A non-object and an empty object both fall back to OpenAI as the provider and report it
  // unconfigured. A local-only provider is refused even when cloud keys are present. A hybrid
  // profile with a local apiService has no cloud provider. A blank stored Gemini secret gets the
  // "could not be loaded" text.
  const Case cases[] = {
      {"not an object", Json(7), std::string("OpenAI") + kNotConfigured},
      {"empty", Json::object(), std::string("OpenAI") + kNotConfigured},
      {"local only",
       {{"aiProvider", "local"}, {"apiKey", kOpenAiKey}, {"geminiApiKey", kGeminiKey}},
       "Cloud model list is not available for local-only provider profile."},
      {"hybrid with a local service",
       {{"providerProfileId", "hybrid:v1"}, {"apiService", "local"}},
       "No cloud provider registered for profile \"hybrid:v1\" (apiService \"local\")."},
      {"blank stored secret",
       {{"providerProfileId", "gemini:v1"}, {"geminiSecretRef", "gemini-blank"}},
       std::string("Gemini") + kNotLoaded},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(refused("ai_get_available_models", {{"settings", row.settings}}), row.expected) << row.name;
  }
  // An unreadable reference refuses the listing even though a plain OpenAI key is present.
  const std::string missing =
      refused("ai_get_available_models", {{"settings", {{"apiKey", kOpenAiKey}, {"geminiSecretRef", "gone"}}}});
  EXPECT_TRUE(missing.starts_with("Provider secret not found in OS keychain: ")) << missing;
  // None of the refusals above reached the mock.
  EXPECT_EQ(requests_so_far(), before);

  // Unlike the probe, which reports a 401 as an entry, the model listing turns it into a refusal
  // that carries the HTTP status text.
  server_.reply_json(kOpenAiModelsPath, Json::object(), 401);
  EXPECT_EQ(refused("ai_get_available_models", {{"settings", {{"apiKey", kOpenAiKey}}}}),
            "OpenAI returned HTTP 401 Unauthorized");
}

}  // namespace provider_probe_test
}  // namespace talmosk::provider
