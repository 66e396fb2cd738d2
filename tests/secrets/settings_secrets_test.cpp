// The secret fields of a settings document: strip, attach for one provider
// call, migrate into the store, and take refs out, over the memory store.
#include <gtest/gtest.h>

#include <string>

#include "platform/credential_store.hpp"
#include "platform/memory_credential_store.hpp"
#include "platform/settings_secrets.hpp"

namespace talmosk::platform {
namespace settings_secrets_test {

using core::Json;

// std::string copies of the service name and missing-entry text, used with peek and in expected
// errors.
const std::string kService(kCredentialService);
const std::string kNoEntry(MemoryCredentialStore::kNoEntry);

class SettingsSecrets : public ::testing::Test {
 protected:
  // Writes a key straight into the memory store; a failed assertion returns from this helper only.
  void plant_secret(const std::string& account, const std::string& secret) {
    auto entry = open_credential_entry(kCredentialService, account);
    ASSERT_TRUE(entry && store_.write_secret(*entry, secret));
  }

  MemoryCredentialStore store_;
  // Declared after store_, so the memory store outlives it; while it lives, the functions under
  // test use store_.
  ScopedCredentialStore scoped_{store_};
};

TEST_F(SettingsSecrets, StripRemovesKeysAndRuntimeSecretsOnly) {
  const Json settings = Json::parse(R"({"apiKey":"sk","geminiApiKey":"g","__runtimeSecrets":{"openai":"sk"},
      "openaiSecretRef":"openai:default","openaiSecretConfigured":true,"model":"m","nested":{"apiKey":"kept"}})");
  // Only the top-level apiKey, geminiApiKey and __runtimeSecrets go; refs, configured flags and a
  // nested apiKey stay.
  EXPECT_EQ(strip_settings_secrets(settings),
            Json::parse(R"({"openaiSecretRef":"openai:default","openaiSecretConfigured":true,"model":"m",
                           "nested":{"apiKey":"kept"}})"));
  // A document that isn't an object passes unchanged through all four functions, and no refs are
  // taken from it.
  for (const Json& other : {Json::parse(R"([{"apiKey":"sk"}])"), Json("apiKey"), Json(nullptr)}) {
    EXPECT_EQ(strip_settings_secrets(other), other);
    EXPECT_EQ(*attach_keychain_runtime_secrets(other), other);
    EXPECT_EQ(take_settings_secret_refs(other).settings, other);
    EXPECT_TRUE(take_settings_secret_refs(other).refs.empty());
    EXPECT_EQ(migrate_settings_secrets_to_keychain(other, "1")->settings, other);
  }
}

TEST_F(SettingsSecrets, AttachPutsEachSlotsKeyIntoRuntimeSecrets) {
  plant_secret("openai:default", "sk-stored");
  plant_secret("gemini:work", "g-stored");
  struct Case {
    const char* name;
    const char* settings;
    const char* expected;
  };
  // Per slot, a readable ref's stored key wins over plaintext; a missing ref falls back to the
  // plaintext key; key fields are always removed, and keys found are added to __runtimeSecrets
  // beside any already there.
  const Case cases[] = {
      {"plaintext key kept when its ref is missing", R"({"apiKey":"sk-plain","openaiSecretRef":"openai:gone"})",
       R"({"openaiSecretRef":"openai:gone","__runtimeSecrets":{"openai":"sk-plain"}})"},
      {"stored secret wins over plaintext",
       R"({"apiKey":"sk-plain","openaiSecretRef":"keychain:openai:default","geminiSecretRef":" gemini:work "})",
       R"({"openaiSecretRef":"keychain:openai:default","geminiSecretRef":" gemini:work ",
           "__runtimeSecrets":{"openai":"sk-stored","gemini":"g-stored"}})"},
      {"empty keys removed, nothing added", R"({"apiKey":"","geminiApiKey":"","x":1})", R"({"x":1})"},
      {"non-text key removed, empty ref ignored", R"({"apiKey":7,"openaiSecretRef":""})",
       R"({"openaiSecretRef":""})"},
      {"earlier runtime keys stay", R"({"geminiApiKey":"g-plain","__runtimeSecrets":{"other":"o"}})",
       R"({"__runtimeSecrets":{"other":"o","gemini":"g-plain"}})"},
  };
  for (const Case& c : cases) {
    auto attached = attach_keychain_runtime_secrets(Json::parse(c.settings));
    ASSERT_TRUE(attached) << c.name << ": " << attached.error();
    EXPECT_EQ(*attached, Json::parse(c.expected)) << c.name;
  }
}

TEST_F(SettingsSecrets, AttachFailsOnAnUnreadableRefWithoutPlaintextKey) {
  // The read fault is limited to the gemini:default account.
  store_.fail_reads("gemini must not be read", "gemini:default");
  auto attached = attach_keychain_runtime_secrets(
      Json::parse(R"({"apiKey":"","openaiSecretRef":"keychain:openai:gone","geminiSecretRef":"gemini:default"})"));
  ASSERT_FALSE(attached);
  // An empty apiKey counts as no key, so the unreadable OpenAI ref fails; the error quotes the ref
  // as written.
  EXPECT_EQ(attached.error(), "OpenAI keychain entry \"keychain:openai:gone\" could not be read: "
                              "Provider secret not found in OS keychain: " + kNoEntry);

  attached = attach_keychain_runtime_secrets(Json::parse(R"({"geminiSecretRef":"gemini:default"})"));
  ASSERT_FALSE(attached);
  // Without a plaintext Gemini key, the injected read error is reported after the Gemini prefix.
  EXPECT_EQ(attached.error(), "Gemini keychain entry \"gemini:default\" could not be read: "
                              "Provider secret not found in OS keychain: gemini must not be read");

  attached = attach_keychain_runtime_secrets(Json::parse(R"({"apiKey":"sk","__runtimeSecrets":[]})"));
  ASSERT_FALSE(attached);
  // A __runtimeSecrets that isn't an object is refused rather than replaced, whether it is an
  // array or null.
  EXPECT_EQ(attached.error(), "runtime secrets must be an object");
  Json settings = Json::parse(R"({"__runtimeSecrets":null})");
  EXPECT_EQ(runtime_secrets_object(settings).error(), "runtime secrets must be an object");
}

TEST_F(SettingsSecrets, MigrateMovesNonEmptyKeysIntoTheStore) {
  auto migrated = migrate_settings_secrets_to_keychain(
      Json::parse(R"({"apiKey":"sk-1","geminiApiKey":" ","__runtimeSecrets":{"openai":"x"},"model":"m"})"), "9");
  ASSERT_TRUE(migrated) << migrated.error();
  EXPECT_EQ(migrated->settings,
            Json::parse(R"({"openaiSecretRef":"openai:default","geminiSecretRef":"gemini:default",
                           "__runtimeSecrets":{"openai":"x"},"model":"m"})"));
  ASSERT_EQ(migrated->records.size(), 2u);
  // Records follow slot order, OpenAI then Gemini, and take the given time.
  EXPECT_EQ(migrated->records[1].secret_ref, "gemini:default");
  EXPECT_EQ(migrated->records[1].created_at, "9");
  EXPECT_EQ(store_.peek(kService, "openai:default"), "sk-1");
  EXPECT_EQ(store_.peek(kService, "gemini:default"), " ");

  // An empty geminiApiKey is kept and gets no ref or record.
  migrated = migrate_settings_secrets_to_keychain(Json::parse(R"({"apiKey":"sk-2","geminiApiKey":""})"), "9");
  ASSERT_TRUE(migrated);
  EXPECT_EQ(migrated->settings, Json::parse(R"({"openaiSecretRef":"openai:default","geminiApiKey":""})"));
  EXPECT_EQ(migrated->records.size(), 1u);
}

TEST_F(SettingsSecrets, MigrateStopsAtTheFirstFailedSaveKeepingEarlierKeys) {
  // Only the Gemini account refuses writes, so the OpenAI save runs first and succeeds.
  store_.fail_writes("locked", "gemini:default");
  auto migrated = migrate_settings_secrets_to_keychain(Json::parse(R"({"apiKey":"sk-1","geminiApiKey":"g-1"})"), "1");
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error(), "OS keychain save failed. Provider keys are not stored as plaintext fallback files: "
                              "Failed to store provider secret: locked");
  // The earlier saved key is not removed when a later save fails.
  EXPECT_EQ(store_.peek(kService, "openai:default"), "sk-1");
  EXPECT_EQ(store_.peek(kService, "gemini:default"), std::nullopt);
}

TEST_F(SettingsSecrets, TakeRefsClearsEverySlotAndCollectsNormalisedRefs) {
  // The prefixed, padded ref normalises to "openai:default"; the blank Gemini ref is not
  // collected.
  auto taken = take_settings_secret_refs(Json::parse(
      R"({"openaiSecretRef":" keychain:openai:default ","geminiSecretRef":"  ","apiKey":"sk",
          "__runtimeSecrets":{"openai":"sk"},"model":"m"})"));
  EXPECT_EQ(taken.refs, std::vector<std::string>{"openai:default"});
  // Both slots are reset: refs null, configured false, keys empty; __runtimeSecrets is removed and
  // other fields stay.
  EXPECT_EQ(taken.settings, Json::parse(R"({"openaiSecretRef":null,"geminiSecretRef":null,
      "openaiSecretConfigured":false,"geminiSecretConfigured":false,"apiKey":"","geminiApiKey":"","model":"m"})"));
}

}  // namespace settings_secrets_test
}  // namespace talmosk::platform
