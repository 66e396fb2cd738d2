// The secret commands against a real Secret Service: run by
// run_keyring_test.sh inside a private D-Bus session with a fresh, unlocked
// gnome-keyring, never against the user's own keyring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/provider_secrets.hpp"
#include "secrets/secrets_fixture.hpp"

namespace talmosk::testing {
namespace keyring_integration_test {

using core::Json;

// The Secret Service backend's text for a missing entry; each failure checked below expects it
// after its own prefix, e.g. "Failed to delete provider secret: " + kNoEntry.
const std::string kNoEntry = "No matching entry found in the Secret Service.";

// The commands run on the Secret Service, the store in force when no test
// store is installed; only the database and clock come from the fixture.
class Keyring : public ::testing::Test {
 protected:
  // Both variables must be set, or the fatal assertion ends the test before its body runs, so no
  // command reaches a keyring outside the private session.
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* marker = std::getenv("TAL_MOSK_PRIVATE_KEYRING");
    ASSERT_TRUE(bus && marker) << "run this binary through tests/secrets/run_keyring_test.sh";
  }
  // Runs a command that should succeed; a refusal is recorded as a non-fatal failure with the
  // error text, and a default Json is returned so the test carries on.
  Json ok(const std::string& command, Json payload = Json::object()) {
    auto answer = invoke(context_, command, std::move(payload));
    EXPECT_TRUE(answer) << command << ": " << answer.error();
    return answer ? *answer : Json();
  }
  // Runs a command that should be refused and returns its error text, or an empty string when it
  // answered instead.
  std::string refused(const std::string& command, Json payload = Json::object()) {
    auto answer = invoke(context_, command, std::move(payload));
    EXPECT_FALSE(answer) << command << " answered " << (answer ? answer->dump() : "");
    return answer ? "" : answer.error();
  }

  // context_ is built from db_, so db_ must be declared first: members are initialised in
  // declaration order.
  std::unique_ptr<TestDb> db_ = open_test_db();
  shell::CommandContext context_{**db_};
};

TEST_F(Keyring, ProviderKeysRoundTripThroughTheCommands) {
  // Non-ASCII letters, an emoji and edge blanks check that the key comes back byte for byte,
  // untrimmed.
  const std::string secret = " sk-ключ-🔑 with blanks ";
  const Json record = ok("save_provider_secret_command", {{"providerId", "openai"}, {"secret", secret}});
  EXPECT_EQ(record.at("secretRef"), "openai:default");
  EXPECT_EQ(record.at("storage"), "os_keychain");
  EXPECT_EQ(platform::load_provider_secret("keychain:openai:default"), secret);
  // The padded ref still finds the entry, so the command trims the ref before the lookup.
  EXPECT_EQ(ok("provider_secret_configured", {{"secretRef", " openai:default "}}),
            (Json{{"success", true}, {"configured", true}}));

  // Saving again replaces the one entry.
  ok("save_provider_secret_command", {{"providerId", "openai"}, {"secret", "sk-second"}});
  EXPECT_EQ(platform::load_provider_secret("openai:default"), "sk-second");

  EXPECT_EQ(ok("delete_provider_secret_command", {{"secretRef", "openai:default"}}), (Json{{"success", true}}));
  // A missing entry is not an error for this command: it answers success with configured false and
  // the backend's reason as detail.
  EXPECT_EQ(ok("provider_secret_configured", {{"secretRef", "openai:default"}}),
            (Json{{"success", true},
                  {"configured", false},
                  {"detail", "Provider secret not found in OS keychain: " + kNoEntry}}));
  // The second delete finds nothing, so this one is refused.
  EXPECT_EQ(refused("delete_provider_secret_command", {{"secretRef", "openai:default"}}),
            "Failed to delete provider secret: " + kNoEntry);
}

TEST_F(Keyring, MigrationAndClearAllMoveKeysInAndOut) {
  TempDir project;
  const std::string path = project.path().string();
  // Both key values contain "migrated" and no other text in the file does, so the search after
  // migration shows that both keys left the file.
  write_file(project / "settings.json", R"({"apiKey":"sk-migrated","geminiApiKey":"gm-migrated","model":"m"})");
  // Registers the project in the library, which is how clear-all finds settings files to clear.
  ok("upsert_project_library_entry", {{"entry", {{"projectId", "p"}, {"path", path}}}});

  const Json migrated = ok("migrate_project_settings_secrets", {{"projectPath", path}});
  EXPECT_EQ(migrated.at("migrated"), true);
  EXPECT_EQ(platform::load_provider_secret("openai:default"), "sk-migrated");
  EXPECT_EQ(platform::load_provider_secret("gemini:default"), "gm-migrated");
  EXPECT_EQ(read_file(project / "settings.json").find("migrated"), std::string::npos);

  // One registered project and the two migrated refs give projectsCleared 1 and keychainDeleted 2.
  EXPECT_EQ(ok("clear_all_provider_secrets_command"),
            (Json{{"success", true}, {"projectsCleared", 1}, {"keychainDeleted", 2}, {"keychainFailed", 0}}));
  EXPECT_FALSE(platform::load_provider_secret("openai:default"));
  EXPECT_FALSE(platform::load_provider_secret("gemini:default"));
}

TEST_F(Keyring, AdminTokenIsStoredTrimmedAndDeleted) {
  // The blanks are trimmed before the token is stored, unlike provider keys.
  EXPECT_EQ(ok("save_admin_publication_token_command", {{"secret", "  tok-admin  "}}).at("reference").at("secretRef"),
            "admin-publication:default");
  EXPECT_EQ(platform::load_keychain_secret("admin-publication:default"), "tok-admin");
  ok("delete_admin_publication_token_command");
  EXPECT_EQ(refused("delete_admin_publication_token_command"), "Failed to delete provider secret: " + kNoEntry);
}

}  // namespace keyring_integration_test
}  // namespace talmosk::testing
