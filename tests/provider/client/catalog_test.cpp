/*
 * Tests for provider selection and the catalogs behind it. Settings JSON is resolved to a profile,
 * model, adapters, mode and secret slot, with the older settings keys taking part. The tests also
 * cover local model names and server addresses, the fixed list of four provider profiles, the
 * cloud origins and their scoped override for tests, and the locale pair catalog filtered by an
 * environment variable. The last test checks that the command surface gives the same answers as
 * the direct calls.
 */
#include "provider/client/catalog.hpp"
#include "provider/client/commands.hpp"

#include <gtest/gtest.h>

#include "provider/client/locale_catalog.hpp"
#include "support/command_surface_fixture.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::provider {
namespace catalog_test {

using core::Json;

// One settings shape and what it should resolve to. The adapter column is checked against both the
// production and the probe adapter, so every row expects the two to be equal.
struct ResolutionCase {
  const char* name;
  Json settings;
  const char* profile_id;
  const char* model_id;
  const char* adapter;
  const char* mode;
  bool legacy_override;
  const char* slot;
};

TEST(ProviderProfileResolution, ResolvesProfileModelAdaptersAndSlot) {
  // With no settings the result is openai:v1. useFakeProvider counts only as a boolean. When
  // aiProvider is present, the older keys overrule an explicit id, set the legacy flag and take
  // the model from activeApiModel. Without aiProvider the explicit id and modelId stand. A hybrid
  // id keeps hybrid mode, with its model and slot following apiService. An id is trimmed, and one
  // outside the catalog is kept while the adapters fall back to openai.
  const ResolutionCase cases[] = {
      {"empty", Json::object(), "openai:v1", "gpt-4o-mini", "openai", "api", false, "openai"},
      {"fake", {{"useFakeProvider", true}}, "fake:v1", "fake-model", "fake", "api", false, "openai"},
      {"fake as text does not count", {{"useFakeProvider", "true"}}, "openai:v1", "gpt-4o-mini", "openai", "api",
       false, "openai"},
      {"older keys overrule an explicit id",
       {{"providerProfileId", "gemini:v1"}, {"aiProvider", "api"}, {"apiService", "openai"}, {"modelId", "m1"},
        {"activeApiModel", "gpt-x"}},
       "openai:v1", "gpt-x", "openai", "api", true, "openai"},
      {"explicit id stands without aiProvider",
       {{"providerProfileId", "gemini:v1"}, {"apiService", "openai"}, {"modelId", "m1"}}, "gemini:v1", "m1", "gemini",
       "api", false, "gemini"},
      {"hybrid stands whatever the older keys say", {{"providerProfileId", "hybrid:v1"}, {"aiProvider", "local"}},
       "hybrid:v1", "gpt-4o-mini", "hybrid", "hybrid", false, "openai"},
      {"hybrid on gemini", {{"providerProfileId", "hybrid:v1"}, {"apiService", "gemini"}}, "hybrid:v1",
       "gemini-2.5-flash", "hybrid", "hybrid", false, "gemini"},
      {"trimmed id", {{"providerProfileId", "  local:v1 "}}, "local:v1", "llama", "local", "local", false, "openai"},
      {"id outside the catalog", {{"providerProfileId", "Local:v1"}}, "Local:v1", "gpt-4o-mini", "openai", "api",
       false, "openai"},
      {"gemini falls back to the api model", {{"apiService", "gemini"}, {"activeApiModel", "g-api"}}, "gemini:v1",
       "g-api", "gemini", "api", false, "gemini"},
  };
  for (const ResolutionCase& row : cases) {
    const ResolvedProviderProfile resolved = resolve_provider_profile(row.settings);
    EXPECT_EQ(resolved.profile_id, row.profile_id) << row.name;
    EXPECT_EQ(resolved.model_id, row.model_id) << row.name;
    EXPECT_EQ(resolved.production_adapter_id, row.adapter) << row.name;
    EXPECT_EQ(resolved.probe_adapter_id, row.adapter) << row.name;
    EXPECT_EQ(resolved.mode, row.mode) << row.name;
    EXPECT_EQ(resolved.legacy_profile_override, row.legacy_override) << row.name;
    // The slot comes from the resolved profile plus the settings: the hybrid row on gemini gives
    // "gemini", while the other hybrid row gives "openai".
    EXPECT_EQ(resolve_provider_slot(resolved, row.settings), row.slot) << row.name;
  }
}

TEST(ProviderProfileResolution, LocalModelNameAndApiService) {
  // The first model with a matching id has a non-string name, so the second one's trimmed name
  // wins.
  const Json named = {{"activeLocalModelId", "qwen"},
                      {"models", Json::array({{{"id", "qwen"}, {"name", 5}}, {{"id", "qwen"}, {"name", " Qwen 7B "}}})}};
  EXPECT_EQ(resolve_local_model_name(named), "Qwen 7B");
  // With no active id the first model's name is used. With no models the trimmed active id is
  // used, and with neither the default is "llama".
  EXPECT_EQ(resolve_local_model_name({{"models", Json::array({{{"name", "First"}}})}}), "First");
  EXPECT_EQ(resolve_local_model_name({{"activeLocalModelId", " m "}}), "m");
  EXPECT_EQ(resolve_local_model_name(Json::object()), "llama");

  // The "gemini" prefix check on modelId is case-sensitive. activeGeminiModel picks gemini only
  // when activeApiModel is absent. An explicit apiService is trimmed and not limited to known
  // services.
  EXPECT_EQ(infer_api_service({{"modelId", "Gemini-pro"}}), "openai");
  EXPECT_EQ(infer_api_service({{"modelId", "gemini-pro"}}), "gemini");
  EXPECT_EQ(infer_api_service({{"activeGeminiModel", "g"}}), "gemini");
  EXPECT_EQ(infer_api_service({{"activeGeminiModel", "g"}, {"activeApiModel", "o"}}), "openai");
  EXPECT_EQ(infer_api_service({{"apiService", " mistral "}}), "mistral");
}

TEST(ProviderProfileResolution, LocalServerAddress) {
  // Digit strings with leading zeros or one leading '+' are read as ports. A leading space, a lone
  // '+', an empty string, 65536, a fraction or a negative number fall back to 8080. Numbers from 0
  // to 65535 are taken as given.
  const std::pair<Json, const char*> ports[] = {
      {"08080", "8080"}, {"+80", "80"}, {"65536", "8080"}, {" 80", "8080"}, {"+", "8080"},
      {"", "8080"},      {0, "0"},      {80.5, "8080"},    {-1, "8080"},    {65535, "65535"},
  };
  for (const auto& [port, expected] : ports) {
    EXPECT_EQ(local_server_base_url({{"localServerPort", port}}), std::string("http://127.0.0.1:") + expected)
        << port.dump();
  }
  // The host is trimmed. Without one the address uses 127.0.0.1.
  EXPECT_EQ(local_server_base_url({{"localServerHost", " box.lan "}, {"localServerPort", 1234}}),
            "http://box.lan:1234");
  const LocalServerSettings defaults = read_local_server_settings(Json::object());
  EXPECT_EQ(defaults.ai_provider, "api");
  EXPECT_EQ(defaults.active_gemini_model, "gemini-2.5-flash");
}

TEST(ProviderProfileCatalog, ListsFourRowsInTheirJsonForm) {
  const Json listed = list_provider_profiles();
  // The first row is compared in full as JSON. The local row at index 2 has no apiService or
  // secretSlot and requires a local server, while row 3 uses the "openai" slot. fake:v1 resolves
  // from settings but is not in this catalog.
  ASSERT_EQ(listed["profiles"].size(), 4u);
  EXPECT_EQ(listed["ok"], true);
  EXPECT_EQ(listed["profiles"][0],
            Json::parse(R"({"apiService":"openai","contextWindowTokens":128000,
              "description":"Cloud models via OpenAI-compatible API keys.","id":"openai:v1","label":"OpenAI API",
              "mode":"api","probeAdapterId":"openai","productionAdapterId":"openai","secretSlot":"openai",
              "setupHint":"Save an OpenAI API key, then pick a model id.","supportsNativeToolCalling":true})"));
  const Json& local = listed["profiles"][2];
  EXPECT_FALSE(local.contains("apiService"));
  EXPECT_FALSE(local.contains("secretSlot"));
  EXPECT_EQ(local["requiresLocalServer"], true);
  EXPECT_EQ(listed["profiles"][3]["secretSlot"], "openai");
  EXPECT_EQ(find_provider_profile("fake:v1"), nullptr);
}

// Only "openai" and "gemini" have cloud origins. ScopedCloudApiBaseUrls replaces both for its
// block, and they come back once it ends.
TEST(ProviderProfileCatalog, CloudOriginsAreFixedAndOnlyTestsMoveThem) {
  EXPECT_EQ(cloud_api_base_url("openai"), "https://api.openai.com");
  EXPECT_EQ(cloud_api_base_url("gemini"), "https://generativelanguage.googleapis.com");
  EXPECT_EQ(cloud_api_base_url("local"), std::nullopt);
  {
    ScopedCloudApiBaseUrls mock("http://127.0.0.1:1", "http://127.0.0.1:2");
    EXPECT_EQ(cloud_api_base_url("openai"), "http://127.0.0.1:1");
    EXPECT_EQ(cloud_api_base_url("gemini"), "http://127.0.0.1:2");
  }
  EXPECT_EQ(cloud_api_base_url("openai"), "https://api.openai.com");
}

TEST(LocalePairCatalog, FilterByEnvironment) {
  // Unset, or a value of only commas, lists all ten pairs. Ids are split on commas and trimmed,
  // and matching is case-sensitive. The results come in catalog order, not the order given, and
  // "en-my-literary" is expected to select "en-mm-literary". An unknown id gives an empty list.
  const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
      {std::nullopt, {"all"}},
      {" th-en-literary , en-my-literary ", {"en-mm-literary", "th-en-literary"}},
      {",,", {"all"}},
      {"nope", {}},
      {"EN-MM-LITERARY", {}},
  };
  for (const auto& [value, expected] : cases) {
    testing::ScopedEnv env("TAL_MOSK_LOCALE_PAIRS", value);
    const Json listed = list_locale_pair_catalog();
    EXPECT_EQ(listed["ok"], true);
    std::vector<std::string> ids;
    for (const Json& entry : listed["entries"]) ids.push_back(entry["id"]);
    if (expected == std::vector<std::string>{"all"}) {
      EXPECT_EQ(ids.size(), 10u) << value.value_or("unset");
    } else {
      EXPECT_EQ(ids, expected) << value.value_or("unset");
    }
  }
}

TEST(LocalePairCatalog, FindsBuiltinPairsByNamesThenCodes) {
  // Names and codes are both trimmed and matched without regard to case, and both "my" and "mm"
  // select the Burmese side. Direction matters, and mixing a name with a code ("Burmese", "en")
  // finds nothing.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {" english ", "burmese ", "en-mm-literary"}, {"en", "my", "en-mm-literary"}, {"German", "Thai", nullptr},
      {"Burmese", "en", nullptr},                  {"my", "en", "mm-en-literary"}, {"MM", " EN", "mm-en-literary"},
  };
  for (const auto& [source, target, id] : cases) {
    const LocalePair* pair = find_builtin_locale_pair(source, target);
    if (id == nullptr) {
      EXPECT_EQ(pair, nullptr) << source << "/" << target;
    } else {
      ASSERT_NE(pair, nullptr) << source << "/" << target;
      EXPECT_EQ(pair->id, id);
    }
  }
  // For the first pair harnessProfileId is its id with ":v1" appended. Index 6 is expected to
  // carry the "experimental" badge.
  const Json first = locale_pair_to_json(kBuiltinLocalePairs[0]);
  EXPECT_EQ(first["label"], "English \xE2\x86\x92 Burmese (literary fiction)");
  EXPECT_EQ(first["harnessProfileId"], "en-mm-literary:v1");
  EXPECT_EQ(locale_pair_to_json(kBuiltinLocalePairs[6])["badge"], "experimental");
}

class CatalogCommandsTest : public testing::CommandSurfaceTest {};

TEST_F(CatalogCommandsTest, AnswerThroughTheCommandSurface) {
  // Narrowing the catalog to one pair shows that the command reads the same environment variable
  // as the direct call.
  testing::ScopedEnv env("TAL_MOSK_LOCALE_PAIRS", "de-en-literary");
  EXPECT_EQ(ok("list_provider_profiles"), list_provider_profiles());
  const Json pairs = ok("list_locale_pair_catalog");
  ASSERT_EQ(pairs["entries"].size(), 1u);
  EXPECT_EQ(pairs["entries"][0]["id"], "de-en-literary");
}

}  // namespace catalog_test
}  // namespace talmosk::provider
