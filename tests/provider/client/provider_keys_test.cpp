/*
 * Tests resolve_provider_api_keys and has_slot_credential against an in-memory credential store
 * that ScopedCredentialStore installs for each test. plant writes a secret for an account under
 * the credential service, so references in the settings can resolve to it.
 */
#include "provider/client/provider_keys.hpp"

#include <gtest/gtest.h>

#include "platform/credential_store.hpp"
#include "platform/memory_credential_store.hpp"

namespace talmosk::provider {
namespace provider_keys_test {

using core::Json;

class ProviderKeysTest : public ::testing::Test {
 protected:
  void plant(const std::string& account, const std::string& secret) {
    auto entry = platform::open_credential_entry(platform::kCredentialService, account);
    ASSERT_TRUE(entry && store_.write_secret(*entry, secret));
  }
  platform::MemoryCredentialStore store_;
  platform::ScopedCredentialStore scoped_{store_};
};

TEST_F(ProviderKeysTest, TakesPlaintextThenRuntimeThenStoredKeys) {
  // The stored secret keeps its spaces; the reference to it is trimmed and its "keychain:" prefix
  // dropped before it is looked up.
  plant("gemini:default", " g-secret ");
  const Json settings = {{"apiKey", "  sk-plain  "},
                         {"__runtimeSecrets", {{"openai", "sk-runtime"}, {"gemini", " "}}},
                         {"geminiSecretRef", " keychain:gemini:default "}};
  auto keys = resolve_provider_api_keys(settings);
  ASSERT_TRUE(keys) << keys.error();
  // The trimmed plaintext apiKey wins over the openai runtime secret, and the blank gemini runtime
  // secret is passed over so the stored secret is used.
  EXPECT_EQ(*keys, (ProviderApiKeys{{"gemini", " g-secret "}, {"openai", "sk-plain"}}));

  // A blank apiKey falls through to the runtime secret, which is trimmed.
  auto runtime = resolve_provider_api_keys({{"apiKey", " "}, {"__runtimeSecrets", {{"openai", " sk-r "}}}});
  ASSERT_TRUE(runtime);
  EXPECT_EQ(*runtime, (ProviderApiKeys{{"openai", "sk-r"}}));
}

TEST_F(ProviderKeysTest, BlankStoredSecretLeavesTheSlotEmptyAndAFailedReadFailsAll) {
  plant("openai:default", "   ");
  auto blank = resolve_provider_api_keys({{"openaiSecretRef", "openai:default"}, {"geminiApiKey", "g"}});
  ASSERT_TRUE(blank);
  // A whitespace-only stored secret leaves the openai slot out without failing, and the other keys
  // still resolve.
  EXPECT_EQ(*blank, (ProviderApiKeys{{"gemini", "g"}}));

  // A reference with no stored entry fails the whole call, and the error holds no other key value.
  auto missing = resolve_provider_api_keys({{"openaiSecretRef", "openai:other"}, {"geminiApiKey", "g-key"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Provider secret not found in OS keychain: " +
                                 std::string(platform::MemoryCredentialStore::kNoEntry));
  EXPECT_EQ(missing.error().find("g-key"), std::string::npos);
}

TEST_F(ProviderKeysTest, SlotCredentialNeverReadsTheStore) {
  // Only the settings are checked: a reference counts even when nothing is stored, while runtime
  // secrets, a non-string key, the generic apiKey for local, and settings that are not an object
  // do not count.
  EXPECT_TRUE(has_slot_credential({{"openaiSecretRef", "openai:nowhere"}}, "openai"));
  EXPECT_TRUE(has_slot_credential({{"geminiApiKey", "g"}}, "gemini"));
  EXPECT_FALSE(has_slot_credential({{"__runtimeSecrets", {{"openai", "k"}}}}, "openai"));
  EXPECT_FALSE(has_slot_credential({{"apiKey", "k"}}, "local"));
  EXPECT_FALSE(has_slot_credential({{"apiKey", 5}}, "openai"));
  EXPECT_FALSE(has_slot_credential(Json::array(), "openai"));
}

}  // namespace provider_keys_test
}  // namespace talmosk::provider
