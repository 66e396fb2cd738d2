// The operational snapshot through the command surface, over seeded rows and
// a scriptable worker that echoes the foundation scan it receives.
#include <optional>
#include <string>

#include "db/project_library.hpp"
#include "runtime/worker_bridge.hpp"
#include "projects/operations_fixture.hpp"
#include "support/build_paths.hpp"

namespace talmosk::testing {
namespace operational_snapshot_test {

using core::Json;

// Every seeded row belongs to this project unless a helper is given another, so a row under
// another id checks that the snapshot filters by project.
constexpr const char* kProject = "p1";

class OperationalSnapshot : public OperationsTest {
 protected:
  // Workers are stopped before and after each test so that no worker started by another test,
  // under its environment, answers this one.
  void SetUp() override { runtime::stop_backend_workers(); }
  void TearDown() override { runtime::stop_backend_workers(); }

  // Binds the arguments to ?1, ?2 and so on, under the database lock. A failed gtest assertion
  // returns only from this helper, so the test itself goes on.
  template <class... Args>
  void sql(const std::string& text, const Args&... args) {
    auto lock = (*db_)->lock();
    ASSERT_TRUE(lock);
    auto done = lock->connection().execute(text, args...);
    ASSERT_TRUE(done) << done.error();
  }
  // Lifecycle and severity are stored exactly as given, so case variants such as "Open" reach the
  // snapshot unchanged.
  void issue(const std::string& id, const std::string& lifecycle, const std::string& severity,
             const std::string& project = kProject) {
    sql("INSERT INTO review_issues (id, project_id, code, severity, lifecycle, message, created_at, updated_at) "
        "VALUES (?1, ?2, 'c', ?3, ?4, 'm', '1', '1')",
        id, project, severity, lifecycle);
  }
  // The job goes through the upsert_queue_job command. When no status is given, the stored row is
  // afterwards set to 'odd', a status outside the known ones, which must still show up in
  // byStatus.
  void job(const std::string& id, std::optional<std::string> status) {
    Json job = {{"jobId", id}, {"projectId", kProject}, {"chapterId", id}};
    if (status) job["status"] = *status;
    ok("upsert_queue_job", {{"job", job}});
    if (!status) sql("UPDATE queue_jobs SET status = 'odd' WHERE job_id = ?1", id);
  }
  // A higher index is newer: index 7 gets created_at and updated_at "1700000000107", which is the
  // createdAt that the failure entry is expected to carry.
  void run(int index, const std::string& status) {
    const std::string stamp = std::to_string(1700000000100 + index);
    sql("INSERT INTO run_traces (run_id, project_id, chapter_id, task, provider_id, model_id, status, "
        "prompt_version, harness_version, policy_version, created_at, updated_at) "
        "VALUES (?1, ?2, 'ch', 'translate', 'openai', 'm', ?3, '1', '1', '1', ?4, ?4)",
        "run-" + std::to_string(index), std::string(kProject), status, stamp);
  }
  // The harness JSON is what decides whether a pending proposal counts toward blockedPending.
  void world(const std::string& id, const std::string& status, const std::string& harness) {
    sql("INSERT INTO world_extraction_proposals (id, project_id, chapter_id, status, entry_json, harness_json, "
        "created_at, updated_at) VALUES (?1, ?2, 'ch', ?3, '{}', ?4, '1', '1')",
        id, std::string(kProject), status, harness);
  }
  void proposal(const std::string& id, const std::string& kind, const std::string& status) {
    sql("INSERT INTO pending_proposals (id, project_id, kind, tier, status, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, 1, ?4, '1', '1')",
        id, std::string(kProject), kind, status);
  }
  // Sends projectId along with the fixture's projectPath and returns only the "snapshot" member of
  // the reply.
  Json snapshot() {
    return ok("get_project_operational_snapshot", at_project({{"projectId", kProject}})).at("snapshot");
  }

  // Points the backend at the test worker, and leaves the fake-provider variable unset while the
  // fixture lives.
  ScopedEnv worker_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::test_worker_path()};
  ScopedEnv fake_{"TAL_MOSK_FAKE_PROVIDER", std::nullopt};
};

// Every counter is zero and every breakdown is empty. computedAt is the fixture's pinned time, and
// foundation carries the scan method that the worker echoes.
TEST_F(OperationalSnapshot, AnEmptyProjectCountsNothing) {
  const Json taken = snapshot();
  EXPECT_EQ(taken.at("projectId"), kProject);
  EXPECT_EQ(taken.at("projectPath"), project_.path().string());
  EXPECT_EQ(taken.at("computedAt"), kPinnedTime);
  EXPECT_EQ(taken.at("foundation").at("method"), "scan_project_foundation");
  EXPECT_EQ(taken.at("review"), (Json{{"total", 0}, {"open", 0}, {"blockedOpen", 0}, {"warningOpen", 0},
                                      {"byLifecycle", Json::object()}, {"bySeverity", Json::object()}}));
  EXPECT_EQ(taken.at("queue"), (Json{{"total", 0}, {"queued", 0}, {"running", 0}, {"failed", 0}, {"blocked", 0},
                                     {"byStatus", Json::object()}}));
  EXPECT_EQ(taken.at("runs"), (Json{{"totalRecent", 0}, {"failedRecent", 0}, {"recentFailures", Json::array()}}));
  EXPECT_EQ(taken.at("worldExtraction"), (Json{{"total", 0}, {"pending", 0}, {"blockedPending", 0}}));
  EXPECT_EQ(taken.at("chatProposals"), (Json{{"total", 0}, {"pending", 0}, {"stylePending", 0},
                                             {"worldPending", 0}, {"chapterPending", 0}, {"metadataPending", 0}}));
}

// Review: i6 belongs to another project and i5 is fixed, so the total is 4. Only the exact
// lifecycle "open" counts as open, so i4 ("Open") appears in byLifecycle but in neither open nor
// warningOpen. Queue: done and odd are counted in total and byStatus. World: the rejected w5 is
// left out of total. Chat: the total of 3 is s1, s2 and c1, so x1 (of kind other) and the
// dismissed d1 are not counted.
TEST_F(OperationalSnapshot, CountsSeededRows) {
  issue("i1", "open", "blocked");
  issue("i2", "open", "warning");
  issue("i3", "open", "error");
  issue("i4", "Open", "warning");
  issue("i5", "fixed", "blocked");
  issue("i6", "open", "blocked", "other-project");
  job("j1", "queued");
  job("j2", "running");
  job("j3", "failed");
  job("j4", "done");
  job("j5", std::nullopt);
  // Runs 0, 1 and 7 fail and the rest are done. Runs 0 and 1 are the two oldest.
  for (int index = 0; index < 12; ++index) run(index, index < 2 || index == 7 ? "failed" : "done");
  world("w1", "pending", R"({"ok": 0})");
  world("w2", "pending", R"({"blocked": 1})");
  world("w3", "pending", "{}");
  world("w4", "accepted", R"({"ok": 0})");
  world("w5", "rejected", "{}");
  proposal("s1", "style", "pending_human_promote");
  proposal("s2", "style", "pending_human_promote");
  proposal("c1", "chapter", "pending_human_promote");
  proposal("x1", "other", "pending_human_promote");
  proposal("d1", "world", "dismissed");

  const Json taken = snapshot();
  EXPECT_EQ(taken.at("review"), (Json{{"total", 4}, {"open", 3}, {"blockedOpen", 1}, {"warningOpen", 1},
                                      {"byLifecycle", {{"open", 3}, {"Open", 1}}},
                                      {"bySeverity", {{"blocked", 1}, {"warning", 2}, {"error", 1}}}}));
  EXPECT_EQ(taken.at("queue"), (Json{{"total", 5}, {"queued", 1}, {"running", 1}, {"failed", 1}, {"blocked", 0},
                                     {"byStatus", {{"queued", 1}, {"running", 1}, {"failed", 1}, {"done", 1},
                                                   {"odd", 1}}}}));
  // Of twelve runs only the ten most recently updated are examined: run-7.
  const Json& runs = taken.at("runs");
  // All twelve runs are counted, but failures are looked for only among the newest ten, indexes 2
  // to 11, so only run-7 is found.
  EXPECT_EQ(runs.at("totalRecent"), 12);
  EXPECT_EQ(runs.at("failedRecent"), 1);
  EXPECT_EQ(runs.at("recentFailures"),
            (Json{{{"runId", "run-7"}, {"chapterId", "ch"}, {"task", "translate"}, {"providerId", "openai"},
                   {"modelId", "m"}, {"status", "failed"}, {"createdAt", "1700000000107"}}}));
  EXPECT_EQ(taken.at("worldExtraction"), (Json{{"total", 4}, {"pending", 3}, {"blockedPending", 2}}));
  EXPECT_EQ(taken.at("chatProposals"), (Json{{"total", 3}, {"pending", 3}, {"stylePending", 2},
                                             {"worldPending", 0}, {"chapterPending", 1}, {"metadataPending", 0}}));
}

// A stale issue counts and a fixed one does not, giving 2 both in the review list and in the
// snapshot.
TEST_F(OperationalSnapshot, CountsTheSameIssuesTheReviewListShows) {
  issue("i1", "open", "blocked");
  issue("i2", "stale", "warning");
  issue("i3", "fixed", "warning");
  // A row the store cannot read is left out of both.
  sql("INSERT INTO review_issues (id, project_id, code, severity, lifecycle, message, created_at, updated_at) "
      "VALUES ('damaged', ?1, 'c', 'blocked', 'open', X'07', '1', '1')",
      std::string(kProject));
  const Json listed = ok("list_review_issues", {{"projectId", kProject}}).at("issues");
  const Json review = snapshot().at("review");
  EXPECT_EQ(review.at("total"), listed.size());
  EXPECT_EQ(review.at("total"), 2);
  EXPECT_EQ(review.at("blockedOpen"), 1);
}

// The run count is capped at 50 even when more rows exist.
TEST_F(OperationalSnapshot, SixtyRunsAreReadAsFifty) {
  for (int index = 0; index < 60; ++index) run(index, "done");
  EXPECT_EQ(snapshot().at("runs").at("totalRecent"), 50);
}

// An OpenAI key in settings gives the expected health openaiReady and providerReady true, with
// geminiReady false. The health is also stored on the library entry. Neither planted key may
// appear anywhere in the dumped snapshot.
TEST_F(OperationalSnapshot, StoresTheHealthAndCarriesNoSecretOfTheSettings) {
  write_file(project_ / "project.json", R"({"id": "p1"})");
  write_file(project_ / "settings.json", R"({"apiKey": "sk-planted-secret", "__runtimeSecrets": {"openai": "sk-rt"}})");
  // A library entry has to exist so that the health has somewhere to be stored.
  ok("upsert_project_library_entry", {{"entry", {{"projectId", kProject}, {"path", project_.path().string()}}}});
  const Json taken = snapshot();
  const Json expected_health = {{"readable", true}, {"writable", true}, {"providerReady", true},
                                {"openaiReady", true}, {"geminiReady", false}};
  EXPECT_EQ(taken.at("health"), expected_health);
  EXPECT_EQ((*db::get_project_library_entry(**db_, kProject))->at("health"), expected_health);
  const std::string text = taken.dump();
  EXPECT_EQ(text.find("sk-planted-secret"), std::string::npos);
  EXPECT_EQ(text.find("sk-rt"), std::string::npos);
}

TEST_F(OperationalSnapshot, AFailedScanFailsTheSnapshotButTheHealthStaysStored) {
  write_file(project_ / "project.json", "{}");
  ok("upsert_project_library_entry", {{"entry", {{"projectId", kProject}, {"path", project_.path().string()}}}});
  // Stopping the workers here means the snapshot's scan is answered by a worker started after the
  // refusing variable is set.
  runtime::stop_backend_workers();
  const ScopedEnv refusing("TAL_MOSK_TEST_WORKER_PING", "error");
  const std::string error = refused("get_project_operational_snapshot", at_project({{"projectId", kProject}}));
  EXPECT_FALSE(error.empty());
  // The health is written even though the snapshot itself is refused.
  EXPECT_EQ((*db::get_project_library_entry(**db_, kProject))->at("health").at("readable"), true);
}

}  // namespace operational_snapshot_test
}  // namespace talmosk::testing
