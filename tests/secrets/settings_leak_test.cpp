// Planted keys run through every settings and secret flow the page drives,
// then the project folder (settings.json and every backup), app.db with its
// journal files, standard error and every reply are searched for them: the
// credential store is the only place a key may end up.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "project_host/files/project_backups.hpp"
#include "secrets/secrets_fixture.hpp"

namespace talmosk::testing {
namespace settings_leak_test {

using core::Json;

const std::vector<std::string> kPlanted = {"sk-PLANTED-openai-7f3a", "gm-PLANTED-gemini-91c2",
                                           "sk-PLANTED-page-44d0", "tok-PLANTED-admin-0b9e"};

// Every file below `root` whose bytes hold one of the planted keys.
std::vector<std::string> files_holding_keys(const std::filesystem::path& root) {
  std::vector<std::string> found;
  for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
    if (!file.is_regular_file()) continue;
    const std::string bytes = read_file(file.path());
    for (const std::string& key : kPlanted) {
      if (bytes.find(key) != std::string::npos) found.push_back(file.path().string() + " holds " + key);
    }
  }
  return found;
}

TEST_F(SecretCommands, PlantedKeysReachOnlyTheCredentialStore) {
  TempDir project;
  const std::string path = project.path().string();
  write_file(project / "settings.json",
             R"({"apiKey":")" + kPlanted[0] + R"(","geminiApiKey":")" + kPlanted[1] +
                 R"(","__runtimeSecrets":{"openai":")" + kPlanted[0] + R"("},"model":"gpt"})");
  ok("upsert_project_library_entry", {{"entry", {{"projectId", "leak"}, {"path", path}}}});

  std::vector<Json> replies;
  // Each flow at its own millisecond, so each rewrite leaves its own backup.
  const auto run = [&](const std::string& command, Json payload) {
    replies.push_back(ok(command, std::move(payload)));
    clock_.advance(std::chrono::milliseconds(1));
  };
  ::testing::internal::CaptureStderr();
  run("read_project_settings_sanitized", {{"projectPath", path}});
  run("migrate_project_settings_secrets", {{"projectPath", path}});
  Json from_page = replies.back().at("settings");
  from_page["apiKey"] = kPlanted[2];
  from_page["__runtimeSecrets"] = {{"openai", kPlanted[2]}};
  run("write_project_settings_sanitized", {{"projectPath", path}, {"settings", from_page}});
  run("migrate_project_settings_secrets", {{"projectPath", path}});
  run("save_provider_secret_command", {{"providerId", "openai"}, {"secret", kPlanted[2]}});
  run("provider_secret_configured", {{"secretRef", "openai:default"}});
  run("save_admin_publication_token_command", {{"secret", kPlanted[3]}});
  run("read_project_settings_sanitized", {{"projectPath", path}});
  EXPECT_EQ(stored("openai:default"), kPlanted[2]);
  EXPECT_EQ(stored("gemini:default"), kPlanted[1]);
  EXPECT_EQ(stored("admin-publication:default"), kPlanted[3]);
  run("clear_all_provider_secrets_command", Json::object());
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();

  auto backups = project_host::list_project_backup_files(path);
  ASSERT_TRUE(backups);
  EXPECT_GE(backups->size(), 3u);  // the flows above did rewrite settings.json
  EXPECT_EQ(files_holding_keys(project.path()), std::vector<std::string>{});
  EXPECT_EQ(files_holding_keys(db_->dir.path()), std::vector<std::string>{});  // app.db, -wal, -shm
  for (const std::string& key : kPlanted) {
    EXPECT_EQ(stderr_text.find(key), std::string::npos) << key;
    for (const Json& reply : replies) EXPECT_EQ(reply.dump().find(key), std::string::npos) << key << " in " << reply;
  }
  EXPECT_EQ(stored("openai:default"), std::nullopt);
}

}  // namespace settings_leak_test
}  // namespace talmosk::testing
