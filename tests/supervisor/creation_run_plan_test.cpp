// The creation run plan stamp through the command surface, against the real
// back-end worker.
#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/worker_bridge.hpp"
#include "support/build_paths.hpp"
#include "support/command_surface_fixture.hpp"
#include "supervisor/creation_run_plan.hpp"

namespace talmosk::supervisor {
namespace creation_run_plan_test {

using core::Json;

// Runs stamp_creation_run_plan_command on a temporary project folder, using the real worker
// executable that TAL_MOSK_BACKEND_EXE points to.
class CreationRunPlan : public testing::CommandSurfaceTest {
 protected:
  // Workers are stopped on both sides of each test, so each test starts and ends with none
  // running.
  void SetUp() override { runtime::stop_backend_workers(); }
  void TearDown() override { runtime::stop_backend_workers(); }
  void put(const std::string& name, const std::string& text) { testing::write_file(project_ / name, text); }
  Json project() { return Json::parse(testing::read_file(project_ / "project.json")); }
  // The path is padded with spaces to show that the command trims projectPath.
  Json stamp() { return ok("stamp_creation_run_plan_command", Json{{"projectPath", " " + path() + " "}}); }
  std::string path() const { return project_.path().string(); }

  testing::ScopedEnv worker_{"TAL_MOSK_BACKEND_EXE", testing::backend_path()};
  testing::TempDir project_;
};

TEST_F(CreationRunPlan, TheWorkersPlanIsStampedOnceWithoutAnyKey) {
  put("project.json", R"({"id":"p1","title":"Book","language_from":"thai","language_to":" english "})");
  // The settings hold keys and secrets alongside two workflow values, so the test can show that
  // only the workflow values reach the plan.
  put("settings.json", R"({"apiKey":"sk-secret","geminiApiKey":"g-secret","__runtimeSecrets":{"openai":"x"},
                           "batchStopOnBlock":false,"proposalStaleReminderDays":30})");
  EXPECT_EQ(stamp(), (Json{{"success", true}, {"skipped", false}}));
  const Json stamped = project();
  EXPECT_EQ(stamped.at("title"), "Book");
  EXPECT_EQ(stamped.at("updated_at"), testing::kPinnedTime);
  // The plan takes batchStopOnBlock and proposalStaleReminderDays from settings.json and fills in
  // the other workflow flags. languageTo keeps its spaces.
  EXPECT_EQ(stamped.at("creationRunPlan"), Json::parse(R"({"schema":"tal-mosk.creation-run-plan.v1",
      "projectId":"p1","projectType":"translation","languageFrom":"thai","languageTo":" english ",
      "localePairId":"th-en-literary","workflow":{"batchStopOnBlock":false,"captureSummaryBeforeTranslate":true,
      "extractBeforeTranslate":false,"proposalStaleReminderDays":30}})"));
  const std::string text = testing::read_file(project_ / "project.json");
  // No secret from settings.json was written into project.json.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // The file is written pretty-printed with two-space indents, and a backup of the former file is
  // left under .tal-mosk/backups.
  EXPECT_NE(text.find("\n  \"creationRunPlan\": {"), std::string::npos);
  EXPECT_FALSE(std::filesystem::is_empty(project_ / ".tal-mosk" / "backups")) << "a backup of the former file";

  // Even with a later clock, a second stamp is skipped because a plan is already present, and the
  // file, updated_at included, stays as it was.
  clock_.set(core::SystemTime(std::chrono::milliseconds(1800000000000)));
  EXPECT_EQ(stamp(), (Json{{"success", true}, {"skipped", true}}));
  EXPECT_EQ(project(), stamped);
}

TEST_F(CreationRunPlan, DefaultsAndRefusals) {
  // A creationRunPlan key counts as present even when it is null, so the stamp is skipped.
  put("project.json", R"({"id":"","creationRunPlan":null})");
  EXPECT_EQ(stamp().at("skipped"), true);

  // An empty id is accepted. With no languages or type given, the plan defaults to English to
  // Burmese, translation and en-mm-literary.
  put("project.json", R"({"id":""})");
  EXPECT_EQ(stamp().at("skipped"), false);
  EXPECT_EQ(project().at("creationRunPlan").at("languageFrom"), "English");
  EXPECT_EQ(project().at("creationRunPlan").at("languageTo"), "Burmese");
  EXPECT_EQ(project().at("creationRunPlan").at("projectType"), "translation");
  EXPECT_EQ(project().at("creationRunPlan").at("localePairId"), "en-mm-literary");

  // A non-string id is refused, and unparsable JSON is refused with the parser's reason in
  // parentheses.
  put("project.json", R"({"id":7})");
  EXPECT_EQ(refused("stamp_creation_run_plan_command", Json{{"projectPath", path()}}), "project.json id is required.");
  put("project.json", "{nope");
  EXPECT_TRUE(refused("stamp_creation_run_plan_command", Json{{"projectPath", path()}}).starts_with("project.json is not valid JSON ("));
  // A projectPath of spaces only is refused as missing, and a folder without project.json is
  // refused as well.
  EXPECT_EQ(refused("stamp_creation_run_plan_command", Json{{"projectPath", "  "}}), "projectPath is required.");
  EXPECT_EQ(refused("stamp_creation_run_plan_command", Json{{"projectPath", (project_ / "absent").string()}}),
            "project.json is missing.");
}

// resolve_creation_run_plan is called directly. Without projectType it answers success false with
// an error. A language pair it does not know gets generic-literary, and batchStopOnBlock defaults
// to true.
TEST(CreationRunPlanWorker, RefusesMissingTextsAndNamesUnknownPairsGeneric) {
  EXPECT_EQ(resolve_creation_run_plan(Json{{"projectId", "p"}, {"languageFrom", "French"}, {"languageTo", "Burmese"}}),
            (Json{{"success", false}, {"error", "projectType must be a string."}}));
  const Json plan = resolve_creation_run_plan(Json{{"projectId", "p"}, {"languageFrom", "French"},
                                                   {"languageTo", "Burmese"}, {"projectType", "original"}});
  EXPECT_EQ(plan.at("creationRunPlan").at("localePairId"), "generic-literary");
  EXPECT_EQ(plan.at("creationRunPlan").at("workflow").at("batchStopOnBlock"), true);
}

}  // namespace creation_run_plan_test
}  // namespace talmosk::supervisor
