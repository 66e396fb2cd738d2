// The provider secret commands driven through the command surface, over the
// in-memory credential store.
#include <gtest/gtest.h>

#include <string>

#include "secrets/secrets_fixture.hpp"

namespace talmosk::testing {
namespace secret_commands_test {

using core::Json;

// The memory store's missing-entry text, expected after each command's own prefix.
const std::string kNoEntry(platform::MemoryCredentialStore::kNoEntry);

// Builds the payload of upsert_project_library_entry, which registers a project folder under an
// id.
Json library_entry(const std::string& id, const std::filesystem::path& path) {
  return Json{{"entry", {{"projectId", id}, {"path", path.string()}}}};
}

TEST_F(SecretCommands, SaveAnswersTheRecordAndStoresTheKeyUntrimmed) {
  // Both times come from the fixture's pinned clock; the key is stored with its blanks.
  EXPECT_EQ(ok("save_provider_secret_command", {{"providerId", "openai"}, {"secret", " sk-1 "}}),
            (Json{{"providerId", "openai"},
                  {"accountId", "default"},
                  {"secretRef", "openai:default"},
                  {"storage", "os_keychain"},
                  {"createdAt", kPinnedTime},
                  {"updatedAt", kPinnedTime}}));
  EXPECT_EQ(stored("openai:default"), " sk-1 ");
  // A null accountId falls back to "default", and an empty provider key is still saved.
  EXPECT_EQ(ok("save_provider_secret_command", {{"providerId", "gemini"}, {"secret", ""}, {"accountId", nullptr}})
                .at("secretRef"),
            "gemini:default");
  // An empty accountId is kept, giving the ref "gemini:".
  EXPECT_EQ(ok("save_provider_secret_command", {{"providerId", "gemini"}, {"secret", "g"}, {"accountId", ""}})
                .at("secretRef"),
            "gemini:");

  store_.fail_writes("keyring is locked");
  EXPECT_EQ(refused("save_provider_secret_command", {{"providerId", "openai"}, {"secret", "sk-2"}}),
            "OS keychain save failed. Provider keys are not stored as plaintext fallback files: "
            "Failed to store provider secret: keyring is locked");
  // The refused save leaves the earlier key in place.
  EXPECT_EQ(stored("openai:default"), " sk-1 ");
}

TEST_F(SecretCommands, ConfiguredChecksTheNormalisedRefAndNeverAnswersTheSecret) {
  // plant_secret puts the key in the store directly, without the save command.
  plant_secret("openai:default", "sk-hidden");
  for (const char* ref : {"openai:default", "  openai:default ", "keychain:openai:default"}) {
    // Each form of the ref normalises to the same account, and the answer never carries the key
    // itself.
    EXPECT_EQ(ok("provider_secret_configured", {{"secretRef", ref}}), (Json{{"success", true}, {"configured", true}}));
  }
  EXPECT_EQ(ok("provider_secret_configured", {{"secretRef", "gemini:default"}}),
            (Json{{"success", true},
                  {"configured", false},
                  {"detail", "Provider secret not found in OS keychain: " + kNoEntry}}));
  // "keychain:" normalises to an empty account; the store's refusal becomes the detail, with no
  // prefix, and the command still succeeds.
  EXPECT_EQ(ok("provider_secret_configured", {{"secretRef", "keychain:"}}).at("detail"),
            "Credential store entry needs a non-empty service and account name.");
}

TEST_F(SecretCommands, DeleteRemovesOnceThenReportsTheMissingEntry) {
  plant_secret("openai:default", "sk");
  EXPECT_EQ(ok("delete_provider_secret_command", {{"secretRef", "keychain:openai:default"}}),
            (Json{{"success", true}}));
  EXPECT_EQ(refused("delete_provider_secret_command", {{"secretRef", "openai:default"}}),
            "Failed to delete provider secret: " + kNoEntry);
}

TEST_F(SecretCommands, AdminTokenIsStoredTrimmedAndBlankTokensAreRefused) {
  // A token of white space alone is refused before anything reaches the store.
  EXPECT_EQ(refused("save_admin_publication_token_command", {{"secret", " \t "}}),
            "Admin publication integration token is required.");
  EXPECT_EQ(store_.size(), 0u);
  // The admin command wraps the record under "reference", unlike the provider save, which answers
  // the record itself.
  EXPECT_EQ(ok("save_admin_publication_token_command", {{"secret", "  tok  "}}),
            (Json{{"success", true},
                  {"reference",
                   {{"providerId", "admin-publication"},
                    {"accountId", "default"},
                    {"secretRef", "admin-publication:default"},
                    {"storage", "os_keychain"},
                    {"createdAt", kPinnedTime},
                    {"updatedAt", kPinnedTime}}}}));
  EXPECT_EQ(stored("admin-publication:default"), "tok");
  EXPECT_EQ(ok("delete_admin_publication_token_command"), (Json{{"success", true}}));
  EXPECT_EQ(refused("delete_admin_publication_token_command"), "Failed to delete provider secret: " + kNoEntry);
  // The save writes, reads back and compares; with reads corrupted, the comparison fails and the
  // save is refused.
  store_.corrupt_reads();
  EXPECT_EQ(refused("save_admin_publication_token_command", {{"secret", "tok"}}),
            "OS keychain save failed. Admin publication tokens are not stored as plaintext fallback files: "
            "Keychain verification failed after save.");
}

TEST_F(SecretCommands, ClearAllWithNothingToDoCountsZero) {
  // No registered projects and no extra refs: every count is zero.
  EXPECT_EQ(ok("clear_all_provider_secrets_command"),
            (Json{{"success", true}, {"projectsCleared", 0}, {"keychainDeleted", 0}, {"keychainFailed", 0}}));
}

TEST_F(SecretCommands, ClearAllRewritesEveryProjectThenDeletesEachRefOnce) {
  TempDir a, b, bare;
  // Project a holds a prefixed ref and a plaintext key; b holds two refs; bare has no
  // settings.json.
  write_file(a / "settings.json",
             R"({"openaiSecretRef":"keychain:openai:default","apiKey":"sk-a","model":"m","openaiSecretConfigured":true})");
  write_file(b / "settings.json", R"({"openaiSecretRef":"openai:default","geminiSecretRef":"gemini:default"})");
  for (const auto& [id, dir] : {std::pair{"a", &a}, std::pair{"b", &b}, std::pair{"bare", &bare}}) {
    ok("upsert_project_library_entry", library_entry(id, dir->path()));
  }
  plant_secret("openai:default", "sk");
  plant_secret("gemini:default", "g");
  plant_secret("anthropic:x", "x");

  // "keychain:openai:default" and "openai:default" both stand in the set:
  // the first delete in byte order succeeds, the second finds nothing.
  EXPECT_EQ(ok("clear_all_provider_secrets_command",
               {{"extraSecretRefs", {" anthropic:x ", "", "   ", "keychain:openai:default"}}}),
            (Json{{"success", true}, {"projectsCleared", 2}, {"keychainDeleted", 3}, {"keychainFailed", 1}}));
  EXPECT_EQ(store_.size(), 0u);
  // Keys are sorted with a two-space indent, both provider slots are cleared even though a named
  // no Gemini ref, and the plaintext key is gone.
  EXPECT_EQ(read_file(a / "settings.json"), R"({
  "geminiSecretConfigured": false,
  "geminiSecretRef": null,
  "model": "m",
  "openaiSecretConfigured": false,
  "openaiSecretRef": null
})");
  // A project with no settings.json is skipped and not counted, and no file is created for it.
  EXPECT_FALSE(std::filesystem::exists(bare / "settings.json"));
}

TEST_F(SecretCommands, ClearAllStopsAtAnUnreadableProjectBeforeDeletingAnything) {
  TempDir good, broken;
  write_file(good / "settings.json", R"({"openaiSecretRef":"openai:default"})");
  // The file ends inside a string, so it cannot be parsed.
  write_file(broken / "settings.json", R"({"apiKey": "sk-cut-off)");
  ok("upsert_project_library_entry", library_entry("good", good.path()));
  ok("upsert_project_library_entry", library_entry("broken", broken.path()));
  plant_secret("openai:default", "sk");

  const std::string error = refused("clear_all_provider_secrets_command");
  // The error names the folder and the parse failure but not the file's text.
  EXPECT_TRUE(error.starts_with("settings.json in " + broken.path().string() + " is not valid JSON (")) << error;
  EXPECT_EQ(error.find("sk-cut-off"), std::string::npos) << error;
  // The parse failure stops clear-all before any delete, so the planted key survives and the
  // broken file is left as it was.
  EXPECT_EQ(stored("openai:default"), "sk");
  EXPECT_EQ(read_file(broken / "settings.json"), R"({"apiKey": "sk-cut-off)");
}

}  // namespace secret_commands_test
}  // namespace talmosk::testing
