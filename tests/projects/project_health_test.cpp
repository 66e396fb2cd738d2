// Project health through the command surface: the two file-system probes,
// the fake provider switches, and the readiness of each key slot.
#include <filesystem>
#include <optional>
#include <string>

#include "projects/operations_fixture.hpp"

namespace talmosk::testing {
namespace project_health_test {

using core::Json;
namespace fs = std::filesystem;

// health(path) invokes compute_project_health with that projectPath and returns only the "health"
// member of the reply; the overload without arguments probes the test's own project folder.
class ProjectHealth : public OperationsTest {
 protected:
  Json health(const std::string& path) { return ok("compute_project_health", {{"projectPath", path}}).at("health"); }
  Json health() { return health(project_.path().string()); }
  // Builds the three readiness flags with the same keys that slots_of keeps, so whole objects can
  // be compared in one expectation.
  Json slots(bool provider, bool openai, bool gemini) {
    return Json{{"providerReady", provider}, {"openaiReady", openai}, {"geminiReady", gemini}};
  }
  // Keeps only the three slot flags from a health object and drops readable and writable, so the
  // settings cases below compare slot state alone.
  Json slots_of(const Json& flags) {
    return Json{{"providerReady", flags.at("providerReady")},
                {"openaiReady", flags.at("openaiReady")},
                {"geminiReady", flags.at("geminiReady")}};
  }

  // Clears the fake-provider switch for every test, so a value set outside the run cannot turn
  // providerReady on; tests that need the switch set it in a nested ScopedEnv.
  ScopedEnv fake_{"TAL_MOSK_FAKE_PROVIDER", std::nullopt};
};

TEST_F(ProjectHealth, AProjectFolderIsReadableAndWritableAndTheProbeLeavesNothing) {
  write_file(project_ / "project.json", "{}");
  EXPECT_EQ(ok("compute_project_health", at_project()),
            (Json{{"success", true},
                  {"health",
                   {{"readable", true},
                    {"writable", true},
                    {"providerReady", false},
                    {"openaiReady", false},
                    {"geminiReady", false}}}}));
  // After the probe only project.json may remain, so the writability probe must remove whatever it
  // creates.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(project_.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(ProjectHealth, MissingFoldersFilesAndFoldersNamedLikeTheManifestAreNotHealthy) {
  // A folder named project.json is not a readable manifest, but the project folder holding it is
  // still writable.
  fs::create_directory(project_ / "project.json");
  EXPECT_EQ(health().at("readable"), false);
  EXPECT_EQ(health().at("writable"), true);

  const Json missing = health((project_ / "gone").string());
  EXPECT_EQ(missing.at("readable"), false);
  EXPECT_EQ(missing.at("writable"), false);

  // A regular file is not a writable project folder, even though the path exists.
  write_file(project_ / "plain-file", "x");
  EXPECT_EQ(health((project_ / "plain-file").string()).at("writable"), false);
}

TEST_F(ProjectHealth, SlotReadinessFollowsTheSettingsAndTheCredentialStore) {
  plant_secret("openai:default", "sk-stored");
  struct Case {
    const char* settings;
    Json expected;
  };
  // useFakeProvider counts only as a JSON true, not the string "true"; a whitespace-only key does
  // not count; a ref of spaces blocks the plaintext key, while an empty ref falls back to it; and
  // a non-object or unparsable settings file readies nothing.
  const Case cases[] = {
      {R"({"useFakeProvider": true})", slots(true, false, false)},
      {R"({"useFakeProvider": "true"})", slots(false, false, false)},
      {R"({"apiKey": "sk-plain"})", slots(true, true, false)},
      {R"({"apiKey": "   "})", slots(false, false, false)},
      {R"({"openaiSecretRef": "keychain:openai:default"})", slots(true, true, false)},
      // A non-empty ref decides alone, even beside a plaintext key.
      {R"({"geminiSecretRef": "gemini:default", "geminiApiKey": "g-plain"})", slots(false, false, false)},
      {R"({"openaiSecretRef": "  ", "apiKey": "sk-plain"})", slots(false, false, false)},
      {R"({"openaiSecretRef": "", "apiKey": "sk-plain"})", slots(true, true, false)},
      {R"([{"apiKey": "sk-plain"}])", slots(false, false, false)},
      {R"({"apiKey": "sk-plain")", slots(false, false, false)},
  };
  for (const Case& entry : cases) {
    // Each case overwrites settings.json, so no case sees another case's settings.
    write_file(project_ / "settings.json", entry.settings);
    EXPECT_EQ(slots_of(health()), entry.expected) << entry.settings;
  }
}

TEST_F(ProjectHealth, TheEnvironmentSwitchCountsOnlyWhenExactlyOne) {
  // Only the exact text "1" enables the switch: "true", " 1" and "01" are all refused.
  for (const auto& [value, ready] : {std::pair{"1", true}, std::pair{"true", false}, std::pair{" 1", false},
                                     std::pair{"01", false}}) {
    const ScopedEnv fake("TAL_MOSK_FAKE_PROVIDER", value);
    EXPECT_EQ(health().at("providerReady"), ready) << value;
  }
}

TEST_F(ProjectHealth, ARelativePathReadsNoSettings) {
  write_file(project_ / "settings.json", R"({"apiKey": "sk-plain"})");
  // The working directory is restored right after the call, before any expectation, so later tests
  // are not run from the changed directory.
  const fs::path previous = fs::current_path();
  fs::current_path(project_.path().parent_path());
  const Json relative = health(project_.path().filename().string());
  fs::current_path(previous);
  EXPECT_EQ(relative.at("writable"), true);
  // The bare folder name still resolves for the writability probe, but settings.json beside it is
  // not read, so its apiKey readies no slot.
  EXPECT_EQ(slots_of(relative), slots(false, false, false));
}

}  // namespace project_health_test
}  // namespace talmosk::testing
