// Provider secrets over the in-memory credential store: ref normalisation,
// the verified save with each injected fault, reads and deletes, and the
// record the page receives.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/credential_store.hpp"
#include "platform/memory_credential_store.hpp"
#include "platform/provider_secrets.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::platform {
namespace provider_secrets_test {

using core::Json;

// std::string copies of the service name and missing-entry text, used with peek and with the
// expected error strings.
const std::string kService(kCredentialService);
const std::string kNoEntry(MemoryCredentialStore::kNoEntry);

// scoped_ is declared after store_, so it is built after it and destroyed before it; while it
// lives, the secret functions run on the memory store.
class ProviderSecrets : public ::testing::Test {
 protected:
  MemoryCredentialStore store_;
  ScopedCredentialStore scoped_{store_};
};

// A ref is trimmed of Unicode white space at both ends, then one leading "keychain:" is removed,
// case-sensitively; e.g. "keychain:keychain:x" loses only the first prefix and gives "keychain:x".
TEST(SecretRefs, NormaliseByTrimmingAndDroppingOneKeychainPrefix) {
  struct Case {
    std::string ref;
    std::string account;
  };
  const Case cases[] = {
      {"openai:default", "openai:default"},
      {"keychain:openai:default", "openai:default"},
      {"  openai:default\t\n", "openai:default"},
      {"\u00a0keychain:openai:default\u2003", "openai:default"},  // Unicode white space
      {"keychain: openai", " openai"},                            // the rest is not trimmed again
      {"keychain:keychain:x", "keychain:x"},
      {"keychain:", ""},
      {"Keychain:x", "Keychain:x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_secret_ref(c.ref), c.account) << c.ref;
}

TEST_F(ProviderSecrets, SaveWithoutAccountStoresUnderDefaultAndDescribesIt) {
  // No account gives "default"; the one timestamp fills both createdAt and updatedAt.
  auto record = save_provider_secret("openai", "  sk-with blanks ", std::nullopt, "1700000000000");
  ASSERT_TRUE(record) << record.error();
  // The key is stored exactly as given, blanks included.
  EXPECT_EQ(store_.peek(kService, "openai:default"), "  sk-with blanks ");
  EXPECT_EQ(provider_secret_record_to_json(*record),
            (Json{{"providerId", "openai"},
                  {"accountId", "default"},
                  {"secretRef", "openai:default"},
                  {"storage", "os_keychain"},
                  {"createdAt", "1700000000000"},
                  {"updatedAt", "1700000000000"}}));
  // The text form is compact JSON with the fields in this fixed order.
  EXPECT_EQ(provider_secret_record_to_text(*record),
            R"({"providerId":"openai","accountId":"default","secretRef":"openai:default","storage":"os_keychain",)"
            R"("createdAt":"1700000000000","updatedAt":"1700000000000"})");
}

TEST_F(ProviderSecrets, EveryFormOfARefNamesTheSameEntry) {
  ASSERT_TRUE(save_provider_secret("openai", "sk-1", "default", "1"));
  for (const char* ref : {"openai:default", "keychain:openai:default", " openai:default "}) {
    EXPECT_EQ(load_provider_secret(ref), "sk-1") << ref;
  }
  // The delete takes a padded, prefixed ref too; afterwards the store is empty.
  ASSERT_TRUE(delete_provider_secret(" keychain:openai:default"));
  EXPECT_EQ(store_.size(), 0u);
}

TEST_F(ProviderSecrets, AnEmptyAccountIsKeptAsGiven) {
  // An empty account is not replaced by "default", so the ref ends in a bare colon.
  auto record = save_provider_secret("gemini", "g", "", "5");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->secret_ref, "gemini:");
  EXPECT_EQ(store_.peek(kService, "gemini:"), "g");
}

TEST_F(ProviderSecrets, FailedSavesNameTheStepAndKeepNoFallback) {
  const std::string provider = "OS keychain save failed. Provider keys are not stored as plaintext fallback files: ";
  const std::string admin =
      "OS keychain save failed. Admin publication tokens are not stored as plaintext fallback files: ";
  struct Case {
    void (*inject)(MemoryCredentialStore&);
    std::string failure;
  };
  // The three faults are a failed write, a failed read-back and a read-back that doesn't match;
  // each expects its own step message after the flow's prefix.
  const Case cases[] = {
      {[](MemoryCredentialStore& s) { s.fail_writes("keyring is locked"); },
       "Failed to store provider secret: keyring is locked"},
      {[](MemoryCredentialStore& s) { s.fail_reads("no answer"); },
       "Key saved but OS keychain read-back failed: no answer"},
      {[](MemoryCredentialStore& s) { s.corrupt_reads(); }, "Keychain verification failed after save."},
  };
  for (const Case& c : cases) {
    // Clearing first keeps one case's fault from carrying into the next.
    store_.clear_faults();
    c.inject(store_);
    auto saved = save_provider_secret("openai", "sk-secret", std::nullopt, "1");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), provider + c.failure);
    auto token = save_admin_publication_token("tok-secret", "1");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), admin + c.failure);
    // The secret text must never appear in the error.
    EXPECT_EQ(saved.error().find("sk-secret"), std::string::npos);
  }
}

TEST_F(ProviderSecrets, AFailedWriteLeavesNothingBehind) {
  store_.fail_writes("keyring is locked");
  ASSERT_FALSE(save_provider_secret("openai", "sk-secret", std::nullopt, "1"));
  ASSERT_FALSE(save_admin_publication_token("tok", "1"));
  // Neither flow leaves a partial entry when the write fails.
  EXPECT_EQ(store_.size(), 0u);
}

TEST_F(ProviderSecrets, ReadsAndDeletesOfMissingOrUnopenableEntries) {
  EXPECT_EQ(load_keychain_secret("openai:default").error(), "Provider secret not found in OS keychain: " + kNoEntry);
  EXPECT_EQ(delete_keychain_secret("openai:default").error(), "Failed to delete provider secret: " + kNoEntry);
  // A ref that normalises to nothing cannot open an entry: the store's own
  // text, with no prefix.
  const std::string refused = "Credential store entry needs a non-empty service and account name.";
  // " keychain: " trims to "keychain:" and then loses the prefix, leaving an empty account, which
  // the store refuses before any lookup.
  EXPECT_EQ(load_keychain_secret(" keychain: ").error(), refused);
  EXPECT_EQ(delete_keychain_secret("keychain:").error(), refused);
  // A normal save still goes through after these refusals.
  ASSERT_TRUE(save_provider_secret("x", "s", std::nullopt, "1"));
  EXPECT_EQ(store_.peek(kService, "x:default"), "s");
}

TEST_F(ProviderSecrets, AdminTokenLivesUnderItsOwnRef) {
  auto record = save_admin_publication_token("tok", "42");
  ASSERT_TRUE(record);
  EXPECT_EQ(provider_secret_record_to_json(*record),
            (Json{{"providerId", "admin-publication"},
                  {"accountId", "default"},
                  {"secretRef", "admin-publication:default"},
                  {"storage", "os_keychain"},
                  {"createdAt", "42"},
                  {"updatedAt", "42"}}));
  EXPECT_EQ(store_.peek(kService, "admin-publication:default"), "tok");
}

TEST(CredentialEntries, NamesThatCannotAddressAnEntryAreRefused) {
  EXPECT_TRUE(open_credential_entry(kCredentialService, "openai:default"));
  EXPECT_FALSE(open_credential_entry("", "a"));
  EXPECT_FALSE(open_credential_entry(kCredentialService, ""));
  // The explicit length keeps the embedded NUL, which a plain literal would end the string at.
  EXPECT_EQ(open_credential_entry(kCredentialService, std::string("a\0b", 3)).error(),
            "Credential store entry names must be valid UTF-8 without NUL characters.");
  // 0xff is never valid in UTF-8, so the name is refused.
  EXPECT_FALSE(open_credential_entry(kCredentialService, "\xff"));
}

// The real backend with no session bus to reach: the save fails with the
// bus's own words and no file appears anywhere in the home folder.
TEST(SecretServiceStore, WithoutAKeyringSavingFailsAndWritesNothing) {
  testing::TempDir home;
  // Points the session bus at a socket path that doesn't exist, inside the temporary home.
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string());
  testing::ScopedEnv display("DISPLAY", std::nullopt);
  // HOME and XDG_DATA_HOME point into the temporary folder, so any file written as a fallback
  // would fail the emptiness check at the end.
  testing::ScopedEnv home_env("HOME", home.path().string());
  testing::ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
  auto saved = save_provider_secret("openai", "sk-nowhere", std::nullopt, "1");
  ASSERT_FALSE(saved);
  // Only the prefix is fixed; what follows comes from the bus error.
  EXPECT_TRUE(saved.error().starts_with("OS keychain save failed. Provider keys are not stored as plaintext "
                                        "fallback files: Failed to store provider secret: "))
      << saved.error();
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

}  // namespace provider_secrets_test
}  // namespace talmosk::platform
