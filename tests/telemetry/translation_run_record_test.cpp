/*
 * Tests record_translation_run_trace, which turns a translation request and its result into a
 * stored run-trace row, plus its helpers for model ids and request replies. Each test gets a fresh
 * database and a manual clock fixed at kNow, so every default id and timestamp is predictable.
 * Dev-telemetry upload is switched off through the environment unless a test turns it back on. The
 * tests cover how status is derived, the fallbacks for a bare result, reading the run contract and
 * provider counts, the full-debug setting, replacing a chapter's open review issues and queueing
 * the dev-telemetry envelope.
 */
#include "telemetry/translation_run_record.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/clock.hpp"
#include "db/app_settings.hpp"
#include "db/review_issues.hpp"
#include "db/run_traces.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/dev_telemetry_state.hpp"

namespace talmosk::telemetry {
namespace translation_run_record_test {

using core::Json;
using testing::ScopedEnv;

// This is the manual clock's millisecond value as a decimal string. Rows store times as strings,
// and default run ids are "run-" plus this value.
constexpr const char* kNow = "1700000000000";

// Members initialise in declaration order, so clock_ must precede scoped_clock_, which installs it
// for the whole test.
class TranslationRunRecordTest : public ::testing::Test {
 protected:
  // Records and reads the stored row back.
  Json record(const Json& request, const Json& result, std::optional<std::int64_t> duration = std::nullopt) {
    // The task is always "summarize", so the defaults test can check it comes through. On a failed
    // record an empty Json is returned, so the test fails through EXPECT instead of dereferencing
    // an error.
    auto reply = record_translation_run_trace(**db_, request, result, "summarize", duration);
    EXPECT_TRUE(reply) << reply.error();
    if (!reply) return Json();
    // The reply carries the runId the row was stored under, including a generated one when the
    // result had none.
    auto row = db::get_run_trace(**db_, (*reply)["runId"].get<std::string>());
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : Json();
  }

  core::ManualClock clock_{core::SystemTime(std::chrono::milliseconds(1700000000000))};
  core::ScopedClock scoped_clock_{clock_};
  std::unique_ptr<testing::TestDb> db_ = testing::open_test_db();
  // Upload is off by default, so recording in most tests does not try to enqueue dev telemetry.
  ScopedEnv upload_off_{"TAL_MOSK_DEV_TELEMETRY", "0"};
};

// Status rules as pinned here. An absent or false "ok" gives failed. Any harness error count gives
// blocked. Only warnings, even from outputHarness alone, give completed_with_warnings. Otherwise
// the run is completed.
TEST_F(TranslationRunRecordTest, StatusFollowsOkAndTheHarnessFindings) {
  struct Case {
    const char* name;
    Json result;
    const char* status;
  };
  const Case cases[] = {
      {"no ok", Json{{"runId", "a"}, {"provider", "fake"}}, "failed"},
      {"ok false", Json{{"runId", "b"}, {"ok", false}}, "failed"},
      {"harness error count", Json::parse(R"({"runId":"c","ok":true,"debug":{"harness":{"severity":{"errors":1}}}})"),
       "blocked"},
      {"output warnings only",
       Json::parse(R"({"runId":"d","ok":true,"debug":{"outputHarness":{"severity":{"warnings":2}}}})"),
       "completed_with_warnings"},
      {"clean", Json{{"runId", "e"}, {"ok", true}}, "completed"},
  };
  for (const Case& row : cases) EXPECT_EQ(record(Json::object(), row.result)["status"], row.status) << row.name;
}

TEST_F(TranslationRunRecordTest, DefaultsOfAnAlmostEmptyRun) {
  // The negative duration -5 is stored as 0.
  const Json row = record(Json::object(), Json{{"ok", true}}, -5);
  EXPECT_EQ(row["runId"], std::string("run-") + kNow);
  EXPECT_EQ(row["createdAt"], kNow);
  EXPECT_EQ(row["updatedAt"], kNow);
  EXPECT_EQ(row["projectId"], "unknown");
  EXPECT_TRUE(row["chapterId"].is_null());
  EXPECT_EQ(row["task"], "summarize");
  EXPECT_EQ(row["providerId"], "unknown");
  EXPECT_EQ(row["modelId"], "unknown");
  EXPECT_EQ(row["promptVersion"], "translation-draft:v1");
  EXPECT_EQ(row["harnessVersion"], "prompt-harness:v1");
  EXPECT_EQ(row["policyVersion"], "review-policy:v1");
  EXPECT_TRUE(row["otelTraceId"].is_null());
  EXPECT_EQ(row["metadata"]["durationMs"], 0);
  EXPECT_FALSE(row["metadata"].contains("otelTraceId"));
}

// providerProfileId, trimmed, wins over "provider". A blank contract modelId falls through to
// settings, where apiService "gemini" selects activeGeminiModel, trimmed to "g-2". An empty
// promptVersion is kept as "" rather than defaulted. A non-string harnessProfileId becomes null.
TEST_F(TranslationRunRecordTest, ContractAndCountsAreRead) {
  const Json request = {{"projectId", "p1"}, {"chapterId", "c1"},
                        {"settings", {{"apiService", "gemini"}, {"activeGeminiModel", " g-2 "}, {"apiKey", "sk-planted"}}}};
  const Json result = Json::parse(R"({
    "runId": "r1", "ok": true, "provider": "gemini",
    "runContract": {"promptVersion": "", "modelId": "   ", "providerProfileId": " gemini:v1 ",
                    "localePairId": " en-my ", "harnessProfileId": 5},
    "debug": {"providerMetadata": {"promptTokens": 40, "completionTokens": 2.5, "cachedInputTokens": 10,
                                   "otelTraceId": "trace-7"},
              "harness": {"severity": {"warnings": -2}}, "outputHarness": {"severity": {"warnings": 3}}}})");
  const Json row = record(request, result, 12);
  EXPECT_EQ(row["providerId"], "gemini:v1");
  EXPECT_EQ(row["modelId"], "g-2");
  EXPECT_EQ(row["promptVersion"], "");
  EXPECT_EQ(row["localePairId"], "en-my");
  EXPECT_TRUE(row["harnessProfileId"].is_null());
  EXPECT_EQ(row["otelTraceId"], "trace-7");
  EXPECT_EQ(row["chapterId"], "c1");
  const Json& metadata = row["metadata"];
  // Tokens must be integers, so completionTokens 2.5 is stored as 0. A warningCount of 1 is what
  // -2 + 3 gives from the two harness severities.
  EXPECT_EQ(metadata["inputTokens"], 40);
  EXPECT_EQ(metadata["outputTokens"], 0);
  EXPECT_EQ(metadata["warningCount"], 1);
  EXPECT_EQ(metadata["cachedInputTokens"], 10);
  EXPECT_EQ(metadata["durationMs"], 12);
  // The API key from the settings must appear nowhere in the stored row.
  EXPECT_EQ(row.dump().find("sk-planted"), std::string::npos);
}

// With debug_full_run_traces set, the whole debug object is kept under metadata.harness.
// reviewIssueCounts takes promptErrors from harness.severity.errors, and the output counts absent
// from this result stay null. An empty otelTraceId is kept as "" both on the row and in metadata.
TEST_F(TranslationRunRecordTest, FullDebugFormKeepsTheDebugRecord) {
  ASSERT_TRUE(db::set_app_setting(**db_, "debug_full_run_traces", "true", kNow));
  const Json result = Json::parse(R"({"runId":"r2","ok":true,"otelTraceId":"",
    "debug":{"harness":{"severity":{"errors":0}},"providerMetadata":{"promptTokens":8}}})");
  const Json row = record(Json::object(), result);
  EXPECT_EQ(row["otelTraceId"], "");
  const Json& metadata = row["metadata"];
  EXPECT_EQ(metadata["otelTraceId"], "");
  EXPECT_EQ(metadata["harness"], result["debug"]);
  EXPECT_EQ(metadata["reviewIssueCounts"], Json::parse(R"({"promptErrors":0,"outputErrors":null,"outputWarnings":null})"));
  EXPECT_EQ(metadata["inputTokens"], 8);
  EXPECT_TRUE(metadata["error"].is_null());
}

// Resolution order as pinned: a trimmed contract modelId first, then activeApiModel, then
// activeLocalModelId, skipping blank values, else the fallback. apiService is matched
// case-sensitively, so "Gemini" does not select activeGeminiModel.
TEST_F(TranslationRunRecordTest, ModelIdResolution) {
  struct Case {
    const char* name;
    Json settings_source;
    Json contract_source;
    const char* expected;
  };
  const Case cases[] = {
      {"contract model", Json{{"settings", {{"activeApiModel", "a"}}}}, Json{{"runContract", {{"modelId", " m "}}}}, "m"},
      {"no settings", Json::object(), Json::object(), "fallback"},
      {"apiService only in another case", Json{{"settings", {{"apiService", "Gemini"}, {"activeGeminiModel", "g"}}}},
       Json::object(), "fallback"},
      {"api before local", Json{{"settings", {{"activeApiModel", "a"}, {"activeLocalModelId", "l"}}}}, Json::object(),
       "a"},
      {"local", Json{{"settings", {{"activeApiModel", "  "}, {"activeLocalModelId", " l "}}}}, Json::object(), "l"},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(resolve_run_model_id(row.settings_source, row.contract_source, "fallback"), row.expected) << row.name;
  }
}

// Recording a chapter's reviewIssues marks that chapter's earlier open issue "old" as stale and
// stores the new one as open. Sorting makes the check independent of listing order.
TEST_F(TranslationRunRecordTest, ReviewIssuesOfAChapterReplaceItsOpenOnes) {
  ASSERT_TRUE(db::upsert_review_issues(
      **db_, {{{"id", "old"}, {"projectId", "p1"}, {"chapterId", "c1"}, {"code", "H_OLD"}, {"lifecycle", "open"}}}));
  const Json issues = Json::array({{{"id", "i1"}, {"projectId", "p1"}, {"chapterId", "c1"}, {"code", "X"}}});
  ASSERT_TRUE(record_translation_run_trace(**db_, {{"chapterId", "c1"}, {"projectId", "p1"}},
                                           {{"runId", "r3"}, {"ok", true}, {"reviewIssues", issues}}, "t", {}));
  EXPECT_TRUE(*db::get_run_trace(**db_, "r3")) << "the run is recorded";
  auto open = db::list_open_review_issues(**db_, "p1");
  ASSERT_TRUE(open);
  std::vector<std::string> listed;
  for (const Json& issue : *open) listed.push_back(issue.value("id", "") + ":" + issue.value("lifecycle", ""));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"i1:open", "old:stale"}));
  // Without a chapter, or with an empty list, issues are left alone.
  EXPECT_TRUE(record_translation_run_trace(**db_, Json::object(), {{"runId", "r4"}, {"reviewIssues", issues}}, "t", {}));
  EXPECT_TRUE(record_translation_run_trace(**db_, {{"chapterId", "c1"}},
                                           {{"runId", "r5"}, {"reviewIssues", Json::array()}}, "t", {}));
}

// The channel and export folder are set alongside the switch, and stderr is captured because an
// enqueue failure is reported there while the record itself still succeeds. The queued row must
// name the run and carry the versioned envelope schema.
TEST_F(TranslationRunRecordTest, DevTelemetryUploadOnQueuesTheEnvelope) {
  ScopedEnv on{"TAL_MOSK_DEV_TELEMETRY", "1"};
  ScopedEnv channel{"TAL_MOSK_BUILD_CHANNEL", "dev"};
  ScopedEnv folder{"TAL_MOSK_DEV_EXPORT_DIR", (db_->dir.path() / "dev").string()};
  ::testing::internal::CaptureStderr();
  auto recorded = record_translation_run_trace(**db_, Json::object(), {{"runId", "r6"}}, "t", {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_EQ(err.find("dev telemetry enqueue failed"), std::string::npos) << err;
  const auto rows = list_pending_dev_telemetry_rows(**db_, 10);
  ASSERT_TRUE(rows && rows->size() == 1u);
  EXPECT_EQ(rows->front().at("runId"), "r6");
  EXPECT_EQ(rows->front().at("envelope").at("schema"), "tal-mosk.dev-telemetry.v1");
}

// The project id is read from the nested "request" object. The reply drops reviewIssues and keeps
// runId, which here is the one given. A result that is not an object is handed back unchanged.
TEST_F(TranslationRunRecordTest, RequestRunHandsTheRunIdBack) {
  const Json reply = record_translation_request_run(
      **db_, {{"request", {{"projectId", "p9"}}}},
      {{"ok", true}, {"translation", "t"}, {"reviewIssues", Json::array()}, {"runId", "given"}}, 3);
  EXPECT_EQ(reply, (Json{{"ok", true}, {"translation", "t"}, {"runId", "given"}}));
  EXPECT_EQ((*db::get_run_trace(**db_, "given"))->at("projectId"), "p9");
  EXPECT_EQ(record_translation_request_run(**db_, Json::object(), Json("text"), 0), Json("text"));
}

}  // namespace translation_run_record_test
}  // namespace talmosk::telemetry
