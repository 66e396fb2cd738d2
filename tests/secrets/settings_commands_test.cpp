// The sanitised settings read and write and the secret migration, driven
// through the command surface over a temporary project and the memory store.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "project_host/files/project_backups.hpp"
#include "secrets/secrets_fixture.hpp"

namespace talmosk::testing {
namespace settings_commands_test {

using core::Json;

// Adds one temporary project: at_project adds its path to a payload, and backup_count lists the
// backups, counting a failed listing as zero.
class SettingsCommands : public SecretCommands {
 protected:
  Json at_project(Json payload = Json::object()) {
    payload["projectPath"] = project_.path().string();
    return payload;
  }
  std::filesystem::path settings_path() const { return project_ / "settings.json"; }
  std::size_t backup_count() const {
    auto backups = project_host::list_project_backup_files(project_.path().string());
    return backups ? backups->size() : 0;
  }

  TempDir project_;
};

TEST_F(SettingsCommands, ReadStripsKeysAndRuntimeSecrets) {
  write_file(settings_path(), R"({"apiKey":"sk","geminiApiKey":"g","openaiSecretRef":"openai:default",
      "__runtimeSecrets":{"openai":"sk"},"model":"m"})");
  // Read drops apiKey, geminiApiKey and __runtimeSecrets and keeps refs and other fields.
  EXPECT_EQ(ok("read_project_settings_sanitized", at_project()),
            (Json{{"success", true}, {"settings", {{"openaiSecretRef", "openai:default"}, {"model", "m"}}}}));
  write_file(settings_path(), R"([{"apiKey":"sk"}])");
  // Only a top-level object is stripped; an array is returned whole, keys and all.
  EXPECT_EQ(ok("read_project_settings_sanitized", at_project()).at("settings"), Json::parse(R"([{"apiKey":"sk"}])"));
}

TEST_F(SettingsCommands, ReadAndMigrateRefuseMissingBrokenAndUnguardedFiles) {
  for (const char* command : {"read_project_settings_sanitized", "migrate_project_settings_secrets"}) {
    // Each command is refused with no settings.json, with broken JSON and with a relative path.
    EXPECT_FALSE(refused(command, at_project()).empty()) << command;  // no settings.json
    write_file(settings_path(), R"({"apiKey": "sk-never-shown)");
    const std::string broken = refused(command, at_project());
    EXPECT_TRUE(broken.starts_with("settings.json is not valid JSON (")) << broken;
    // The broken file's text must not appear in the error.
    EXPECT_EQ(broken.find("sk-never-shown"), std::string::npos) << broken;
    EXPECT_EQ(refused(command, {{"projectPath", "relative/project"}}), "project path is not absolute");
    // Removing the file lets the second command start again with no settings.json.
    std::filesystem::remove(settings_path());
  }
  // Neither command stored anything while refusing.
  EXPECT_EQ(store_.size(), 0u);
}

TEST_F(SettingsCommands, WriteDropsKeysStoresNothingAndBacksUpThePreviousFile) {
  const Json settings = Json::parse(R"({"zeta":1,"apiKey":"sk-dropped","__runtimeSecrets":{"openai":"sk-dropped"},
      "alpha":{"b":2,"a":1},"geminiSecretRef":"gemini:default"})");
  // The plaintext key and runtime secrets are dropped, not moved to the store; with no earlier
  // file there is no backup, so backup is null.
  EXPECT_EQ(ok("write_project_settings_sanitized", at_project({{"settings", settings}})),
            (Json{{"success", true}, {"backup", nullptr}}));
  // Written form: keys sorted at every depth, two-space indent, no trailing newline.
  EXPECT_EQ(read_file(settings_path()), R"({
  "alpha": {
    "a": 1,
    "b": 2
  },
  "geminiSecretRef": "gemini:default",
  "zeta": 1
})");
  EXPECT_EQ(store_.size(), 0u);

  const std::string first = read_file(settings_path());
  // The second write has a file to replace, so it answers the path of a backup of the earlier
  // bytes.
  const Json second = ok("write_project_settings_sanitized", at_project({{"settings", Json::array()}}));
  ASSERT_TRUE(second.at("backup").is_string()) << second;
  const std::string backup = second.at("backup").get<std::string>();
  EXPECT_TRUE(backup.starts_with(project_host::project_backup_folder(project_.path().string()))) << backup;
  EXPECT_EQ(read_file(backup), first);
  EXPECT_EQ(read_file(settings_path()), "[]");
}

TEST_F(SettingsCommands, BackupOfAFileWithPlaintextKeysKeepsEverythingButTheKeys) {
  write_file(settings_path(), R"({"apiKey":"sk-old","model":"m"})");
  // The earlier file held a plaintext key, which the backup drops while keeping the rest.
  const Json written = ok("write_project_settings_sanitized", at_project({{"settings", {{"model", "n"}}}}));
  const std::string backup = written.at("backup").get<std::string>();
  EXPECT_EQ(Json::parse(read_file(backup)), (Json{{"model", "m"}}));
  EXPECT_EQ(backup_count(), 1u);
}

TEST_F(SettingsCommands, MigrateMovesKeysIntoTheStoreAndLeavesRefs) {
  write_file(settings_path(), R"({"model":"m","geminiApiKey":"","apiKey":"sk-1"})");
  // The non-empty apiKey becomes openaiSecretRef and one record; the empty geminiApiKey is left in
  // the file, makes no record and gets no ref.
  EXPECT_EQ(ok("migrate_project_settings_secrets", at_project()),
            (Json{{"success", true},
                  {"settings", {{"geminiApiKey", ""}, {"model", "m"}, {"openaiSecretRef", "openai:default"}}},
                  {"references",
                   {{{"providerId", "openai"},
                     {"accountId", "default"},
                     {"secretRef", "openai:default"},
                     {"storage", "os_keychain"},
                     {"createdAt", kPinnedTime},
                     {"updatedAt", kPinnedTime}}}},
                  {"migrated", true}}));
  EXPECT_EQ(stored("openai:default"), "sk-1");
  EXPECT_EQ(Json::parse(read_file(settings_path())),
            (Json{{"geminiApiKey", ""}, {"model", "m"}, {"openaiSecretRef", "openai:default"}}));
  // Rewriting the file made one backup.
  EXPECT_EQ(backup_count(), 1u);
}

// Every open of a project migrates. A file not in the written form is
// rewritten once, with a backup; from then on, open after open, the file, its
// modification time and the backups stay as they are.
TEST_F(SettingsCommands, MigrateWithoutKeysRewritesAFileOnlyWhenItsBytesChange) {
  struct Case {
    const char* name;
    std::string stored;
    std::size_t backups_after_first;
  };
  const std::string written = "{\n  \"a\": 2,\n  \"b\": 1\n}";
  const std::vector<Case> cases = {
      {"keys out of order", R"({"b":1,"a":2})", 1},
      {"runtime secrets on disk", R"({"a":2,"b":1,"__runtimeSecrets":{"openai":"sk"}})", 1},
      {"already in the written form", written, 0},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    // Removing the project's .tal-mosk folder between cases makes each case count its own backups
    // from zero.
    std::filesystem::remove_all(project_ / ".tal-mosk");
    write_file(settings_path(), item.stored);
    // No case holds a key, so migrated is false, yet the first two are rewritten into the written
    // form.
    EXPECT_EQ(ok("migrate_project_settings_secrets", at_project()),
              (Json{{"success", true}, {"settings", {{"a", 2}, {"b", 1}}}, {"references", Json::array()},
                    {"migrated", false}}));
    EXPECT_EQ(read_file(settings_path()), written);
    EXPECT_EQ(backup_count(), item.backups_after_first);

    const auto marked = std::filesystem::last_write_time(settings_path()) - std::chrono::hours(1);
    std::filesystem::last_write_time(settings_path(), marked);  // any rewrite shows
    // Three more opens, as the test's opening comment describes.
    for (int open = 0; open < 3; ++open) {
      EXPECT_EQ(ok("migrate_project_settings_secrets", at_project()).at("migrated"), false);
    }
    EXPECT_EQ(read_file(settings_path()), written);
    EXPECT_EQ(std::filesystem::last_write_time(settings_path()), marked);
    EXPECT_EQ(backup_count(), item.backups_after_first);
  }
}

TEST_F(SettingsCommands, AFailedStoreLeavesTheFileAsItWas) {
  const std::string before = R"({"apiKey":"sk-1","geminiApiKey":"g-1"})";
  write_file(settings_path(), before);
  // Only the Gemini account's writes fail, so the OpenAI save before it succeeds.
  store_.fail_writes("locked", "gemini:default");
  EXPECT_EQ(refused("migrate_project_settings_secrets", at_project()),
            "OS keychain save failed. Provider keys are not stored as plaintext fallback files: "
            "Failed to store provider secret: locked");
  // The failed migration leaves the file and its backups untouched.
  EXPECT_EQ(read_file(settings_path()), before);
  EXPECT_EQ(backup_count(), 0u);
  // The OpenAI key saved before the failure stays in the store.
  EXPECT_EQ(stored("openai:default"), "sk-1");
}

}  // namespace settings_commands_test
}  // namespace talmosk::testing
