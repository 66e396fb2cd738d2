// The project analytics through the command surface, over seeded runs,
// queue jobs and review issues.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/review_issues.hpp"
#include "support/command_surface_fixture.hpp"

namespace talmosk::projects {
namespace project_analytics_test {

using core::Json;

// Seeds run traces directly in the database, queue jobs through the command, and review issues
// through the store, then reads the analytics summary for a project.
class ProjectAnalytics : public talmosk::testing::CommandSurfaceTest {
 protected:
  template <class... Args>
  void sql(const std::string& text, const Args&... args) {
    auto done = (*db_)->with_connection([&](db::Connection& connection) { return connection.execute(text, args...); });
    ASSERT_TRUE(done) << done.error();
  }
  // Runs are inserted with increasing update times: the last one is the newest.
  void run(const std::string& id, const std::string& model, const std::string& status, const Json& metadata,
           const std::string& project = "p") {
    // The counter rises on every call, so each run is newer than the one before it: the first gets
    // 1700000000001.
    const std::string stamp = std::to_string(1700000000000 + (++runs_));
    sql("INSERT INTO run_traces (run_id, project_id, task, provider_id, model_id, status, prompt_version, "
        "harness_version, policy_version, metadata_json, created_at, updated_at) "
        "VALUES (?1, ?2, 'translate', 'openai', ?3, ?4, '1', '1', '1', ?5, ?6, ?6)",
        id, project, model, status, metadata.dump(), stamp);
  }
  void job(const std::string& id, const std::string& status) {
    ok("upsert_queue_job", {{"job", {{"jobId", id}, {"projectId", "p"}, {"chapterId", id}, {"status", status}}}});
  }
  void issue(const std::string& id, const std::string& severity, const std::string& lifecycle) {
    ASSERT_TRUE(db::upsert_review_issues(
        **db_, {{{"id", id}, {"projectId", "p"}, {"severity", severity}, {"lifecycle", lifecycle}}}));
  }
  // The project id defaults to "p". Every seed helper uses "p" unless given another project.
  Json summary(const std::string& project = "p") {
    const Json answer = ok("summarize_project_analytics", {{"projectId", project}});
    EXPECT_EQ(answer.at("success"), true);
    return answer.at("summary");
  }

  int runs_ = 0;
};

TEST_F(ProjectAnalytics, AnEmptyProjectAnswersZeros) {
  EXPECT_EQ(summary(), (Json{{"modelSummaries", Json::array()},
                             {"queueSummary", {{"total", 0}, {"queued", 0}, {"running", 0}, {"stale", 0},
                                               {"blockedOrFailed", 0}}},
                             {"reviewSummary", {{"open", 0}, {"blocked", 0}, {"warnings", 0}}}}));
}

// Model a has r1, r3, r4 and r5, giving 4 runs. "elsewhere" belongs to project q and is left out.
// Completed is 2, since completed_with_warnings also counts. Only r5 counts as blockedOrFailed,
// because cancelled does not. The durations sum to 100+101+102=303, and 303/4=75.75 is reported as
// 76. The issue and warning rates are 2/4 and 1/4. In the queue, only the lowercase "queued"
// counts as queued, and failed plus blocked give blockedOrFailed 2. Review counts only issues
// whose lifecycle is open.
TEST_F(ProjectAnalytics, SummarisesRunsPerModelNewestFirstWithJobAndIssueCounts) {
  run("r1", "a", "completed", {{"durationMs", 100}, {"inputTokens", 10}, {"warningCount", 1}});
  run("r2", "b", "failed", {{"durationMs", 7}});
  run("r3", "a", "completed_with_warnings", {{"durationMs", 101}, {"issueCount", 2}});
  run("r4", "a", "cancelled", Json::object());  // no duration: its times are equal
  run("r5", "a", "failed", {{"durationMs", 102}});
  run("elsewhere", "a", "failed", {{"durationMs", 1}}, "q");
  for (const char* status : {"queued", "running", "failed", "cancelled", "completed", "Queued", "stale", "blocked"}) {
    job(std::string("job-") + status, status);
  }
  issue("i1", "blocked", "open");
  issue("i2", "warning", "open");
  issue("i3", "info", "open");
  issue("i4", "blocked", "accepted");
  issue("i5", "warning", "fixed");

  const Json found = summary();
  const Json& models = found.at("modelSummaries");
  ASSERT_EQ(models.size(), 2u);
  // r5 (model a) is the newest run, so model a comes first.
  EXPECT_EQ(models[0], (Json{{"providerId", "openai"}, {"modelId", "a"}, {"runs", 4}, {"completed", 2},
                             {"blockedOrFailed", 1}, {"inputTokens", 10}, {"outputTokens", 0}, {"durationMs", 303},
                             {"issues", 2}, {"warnings", 1}, {"averageDurationMs", 76}, {"issueRate", 0.5},
                             {"warningRate", 0.25}}));
  EXPECT_EQ(models[1].at("modelId"), "b");
  EXPECT_EQ(models[1].at("blockedOrFailed"), 1);
  EXPECT_EQ(found.at("queueSummary"),
            (Json{{"total", 8}, {"queued", 1}, {"running", 1}, {"stale", 1}, {"blockedOrFailed", 2}}));
  EXPECT_EQ(found.at("reviewSummary"), (Json{{"open", 3}, {"blocked", 1}, {"warnings", 1}}));
}

// The 100 "old" runs are the oldest, so limiting the count to the newest 500 leaves only model
// "new".
TEST_F(ProjectAnalytics, OnlyTheNewest500RunsCount) {
  for (int index = 0; index < 600; ++index) {
    run("r" + std::to_string(index), index < 100 ? "old" : "new", "completed", Json::object());
  }
  const Json models = summary().at("modelSummaries");
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].at("modelId"), "new");
  EXPECT_EQ(models[0].at("runs"), 500);
}

}  // namespace project_analytics_test
}  // namespace talmosk::projects
