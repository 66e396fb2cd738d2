/*
 * Tests the queue-job store end to end. Jobs are recorded as JSON documents, with defaults for
 * missing or mistyped keys, and are read back as row documents for one project. Helpers record,
 * list and run raw SQL against a database opened for each test. Other tests cover updates to an
 * existing job, the uniqueness of job inputs, ordering, skipping of unreadable rows, clearing,
 * requeueing and the poisoned-lock error.
 */
#include "db/queue_jobs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace queue_jobs_test {

using core::Json;
using ::testing::HasSubstr;

Json json(std::string_view text) { return Json::parse(text); }

template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "succeeded" : result.error();
}

// The row document of a job recorded with nothing but these ids.
Json default_row(std::string_view job_id, std::string_view project_id) {
  // The values that absent or mistyped required keys take. Optional profile and locale keys are
  // left out of the row entirely.
  Json row = json(R"({
    "chapterId": "", "task": "translate", "providerId": "unknown", "modelId": "unknown", "status": "queued",
    "attempt": 0, "inputHash": "", "promptVersion": "1", "harnessVersion": "1", "policyVersion": "1",
    "createdAt": "", "updatedAt": ""})");
  row["jobId"] = job_id;
  row["projectId"] = project_id;
  return row;
}

// Takes `row` by value, so the caller's document is never changed.
Json with(Json row, const Json& changes) {
  row.update(changes);
  return row;
}

class QueueJobStore : public ::testing::Test {
 protected:
  // An ASSERT inside this helper only returns from the helper, but gtest still marks the test
  // failed.
  void record(std::string_view job) {
    auto recorded = record_queue_job(db_, json(job));
    ASSERT_TRUE(recorded) << recorded.error();
  }

  // The project's jobs by id, failing the test when the list fails.
  std::map<std::string, Json> jobs_of(std::string_view project_id) {
    std::map<std::string, Json> jobs;
    for (const Json& job : listed(project_id)) jobs[job["jobId"].get<std::string>()] = job;
    return jobs;
  }

  // Gives an empty list after a failed query, so callers can keep going while the failure is
  // already recorded.
  std::vector<Json> listed(std::string_view project_id) {
    auto jobs = query_queue_jobs(db_, project_id);
    EXPECT_TRUE(jobs) << jobs.error();
    return jobs ? *jobs : std::vector<Json>{};
  }

  std::vector<std::string> listed_ids(std::string_view project_id) {
    std::vector<std::string> ids;
    for (const Json& job : listed(project_id)) ids.push_back(job["jobId"].get<std::string>());
    return ids;
  }

  // Runs raw SQL so that tests can plant rows or schema changes that the store itself would never
  // write.
  void sql(std::string_view statement) {
    auto done = db_.with_connection([&](Connection& c) { return c.execute_batch(statement); });
    ASSERT_TRUE(done) << done.error();
  }

  std::unique_ptr<testing::TestDb> test_db_ = testing::open_test_db();
  // Refers into `test_db_`, which is declared first and so is initialised before this reference is
  // bound.
  AppDb& db_ = **test_db_;
};

TEST_F(QueueJobStore, RecordsTheDocumentWithDefaultsForMissingOrMistypedKeys) {
  const Json full = json(R"({
    "jobId": "full", "projectId": "p", "chapterId": "ch", "task": "revise", "providerId": "prov", "modelId": "m",
    "status": "running", "attempt": 3, "inputHash": "h", "promptVersion": "2", "harnessVersion": "3",
    "policyVersion": "4", "createdAt": "10", "updatedAt": "20", "providerProfileId": "pp",
    "harnessProfileId": "hp", "modelBehaviorProfileId": "mb", "effectiveProfileHash": "eh",
    "localePairId": "en-fr", "localePairSource": "en", "localePairTarget": "fr"})");
  // A full document round-trips unchanged. A minimal one gains `default_row`. In the typed case, a
  // wrong-typed required key takes its default, a null or wrong-typed optional key is left out,
  // and an unknown key is ignored.
  const std::pair<Json, Json> cases[] = {
      {full, full},
      {json(R"({"jobId": "min", "projectId": "p"})"), default_row("min", "p")},
      {json(R"({"jobId": "typed", "projectId": "p", "chapterId": 4, "task": null, "status": [],
                "localePairId": 1, "harnessProfileId": null, "extra": "ignored"})"),
       default_row("typed", "p")},
  };
  for (const auto& [job, expected] : cases) {
    record(core::to_compact_json(job));
    EXPECT_EQ(jobs_of("p")[job["jobId"].get<std::string>()], expected) << job;
  }

  // A top-level array is still accepted and stored with empty job and project ids, so it appears
  // under project "".
  ASSERT_TRUE(record_queue_job(db_, json(R"(["jobId", "x"])")));
  EXPECT_EQ(jobs_of(""), (std::map<std::string, Json>{{"", default_row("", "")}}));
}

TEST_F(QueueJobStore, AttemptIsASigned64BitJsonIntegerOrZero) {
  // Only JSON integers within int64 are kept: 1.0 is a float and 9223372036854775808 is 2^63, one
  // past INT64_MAX, so both become 0.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"2", 2},   {"-1", -1},  {"1.0", 0}, {"2.5", 0}, {"\"3\"", 0}, {"null", 0},
      {"9223372036854775807", INT64_MAX},  {"9223372036854775808", 0},
  };
  int n = 0;
  for (const auto& [attempt, stored] : cases) {
    // Every row gets its own jobId and its own inputHash, so no two cases share a row.
    const std::string id = "job-" + std::to_string(n++);
    record(R"({"projectId": "p", "inputHash": ")" + id + R"(", "jobId": ")" + id + R"(", "attempt": )" + attempt +
           "}");
    EXPECT_EQ(jobs_of("p")[id]["attempt"], Json(stored)) << attempt;
  }
}

TEST_F(QueueJobStore, ReturnsTheDocumentAsGivenWithoutDefaults) {
  // The answer echoes the input, including 2.5 and "extra", while the stored row takes its
  // defaults, such as status "queued".
  const Json job = json(R"({"jobId": "j", "projectId": "p", "attempt": 2.5, "extra": {"kept": true}})");
  auto recorded = record_queue_job(db_, job);
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_EQ(*recorded, job);
  EXPECT_EQ(jobs_of("p")["j"]["status"], "queued");
}

TEST_F(QueueJobStore, RecordingAnExistingIdChangesOnlyStatusAttemptAndUpdateTime) {
  record(R"({"jobId": "j", "projectId": "p", "chapterId": "c1", "task": "translate", "harnessProfileId": "h1",
             "status": "queued", "attempt": 0, "createdAt": "1", "updatedAt": "1"})");
  // Only status, attempt and updatedAt take the new values; project p, chapter c1, createdAt "1"
  // and h1 stay, and no localePairId is added.
  record(R"({"jobId": "j", "projectId": "q", "chapterId": "c2", "task": "revise", "harnessProfileId": "h2",
             "localePairId": "en-fr", "status": "failed", "attempt": 2, "createdAt": "5", "updatedAt": "6"})");
  const Json expected = with(default_row("j", "p"), json(R"({"chapterId": "c1", "harnessProfileId": "h1",
      "status": "failed", "attempt": 2, "createdAt": "1", "updatedAt": "6"})"));
  EXPECT_EQ(listed("p"), std::vector<Json>{expected});
  EXPECT_EQ(listed("q"), std::vector<Json>{});

  // Both records lack a jobId and so share the id "". The second one changes only status and
  // attempt, leaving chapter c3.
  record(R"({"projectId": "p", "chapterId": "c3", "status": "queued"})");
  record(R"({"projectId": "p", "chapterId": "c4", "status": "running", "attempt": 1})");
  const Json unnamed = jobs_of("p")[""];
  EXPECT_EQ(unnamed["chapterId"], "c3");
  EXPECT_EQ(unnamed["status"], "running");
  EXPECT_EQ(unnamed["attempt"], 1);
}

TEST_F(QueueJobStore, ANewIdRepeatingAnotherJobsInputsIsRefused) {
  // The shared project, chapter, task, input hash, versions and profile ids that make two job ids
  // count as a repeat.
  constexpr const char* kSame =
      R"("projectId": "p", "chapterId": "c", "task": "t", "inputHash": "h", "promptVersion": "1",
         "policyVersion": "1", "harnessProfileId": "hp", "modelBehaviorProfileId": "mb")";
  record(std::string(R"({"jobId": "first", )") + kSame + "}");
  const auto repeated = record_queue_job(db_, json(std::string(R"({"jobId": "second", )") + kSame + "}"));
  // The message comes from SQLite's unique index, and the second job is not stored.
  EXPECT_THAT(error_of(repeated), HasSubstr("UNIQUE constraint failed"));
  EXPECT_EQ(listed_ids("p"), std::vector<std::string>{"first"});

  // NULL profile ids never collide, so jobs without them may repeat.
  const char* unprofiled = R"("projectId": "u", "chapterId": "c", "inputHash": "h", "modelBehaviorProfileId": "mb")";
  record(std::string(R"({"jobId": "a", )") + unprofiled + "}");
  record(std::string(R"({"jobId": "b", "createdAt": "1", )") + unprofiled + "}");
  EXPECT_EQ(listed_ids("u"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(QueueJobStore, ListsAProjectOldestFirst) {
  // Ordering compares createdAt as text: a blank value sorts first, and "2024-01" < "2024-02" <
  // "2024-03". Project q's job is never listed.
  const char* jobs[] = {
      R"({"jobId": "mid", "projectId": "p", "inputHash": "1", "createdAt": "2024-02"})",
      R"({"jobId": "new", "projectId": "p", "inputHash": "2", "createdAt": "2024-03"})",
      R"({"jobId": "blank", "projectId": "p", "inputHash": "3"})",
      R"({"jobId": "old", "projectId": "p", "inputHash": "4", "createdAt": "2024-01"})",
      R"({"jobId": "elsewhere", "projectId": "q", "createdAt": "2000"})",
  };
  for (const char* job : jobs) record(job);
  EXPECT_EQ(listed_ids("p"), (std::vector<std::string>{"blank", "old", "mid", "new"}));
  EXPECT_EQ(listed_ids("nobody"), std::vector<std::string>{});
}

TEST_F(QueueJobStore, UnreadableRowsAreSkippedAndUnreadableOptionalColumnsLeftOut) {
  record(R"({"jobId": "good", "projectId": "p", "createdAt": "1"})");
  // The blob chapter_id and the text attempt 'many' each make the whole row unreadable. The blob
  // locale_pair_id only drops that one optional key.
  sql("INSERT INTO queue_jobs (job_id, project_id, chapter_id, task, provider_id, model_id, status, attempt, "
      "input_hash, prompt_version, harness_version, policy_version, created_at, updated_at, locale_pair_id, "
      "locale_pair_source) VALUES "
      "('blob-chapter', 'p', X'41', 't', 'p', 'm', 's', 0, 'a', '1', '1', '1', '2', '', NULL, NULL), "
      "('text-attempt', 'p', 'c', 't', 'p', 'm', 's', 'many', 'b', '1', '1', '1', '3', '', NULL, NULL), "
      "('blob-locale', 'p', 'c', 't', 'p', 'm', 's', 0, 'c', '1', '1', '1', '4', '', X'41', 'en')");
  const auto jobs = listed("p");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0]["jobId"], "good");
  EXPECT_EQ(jobs[1]["jobId"], "blob-locale");
  EXPECT_FALSE(jobs[1].contains("localePairId"));
  EXPECT_EQ(jobs[1]["localePairSource"], "en");
}

TEST_F(QueueJobStore, AFailureWhileSteppingIsReportedNotPassedOffAsAShorterList) {
  record(R"({"jobId": "j", "projectId": "p"})");
  // Swaps the table for a view whose json('not json') raises an error while stepping to the row.
  sql("ALTER TABLE queue_jobs RENAME TO queue_jobs_backing;"
      "CREATE VIEW queue_jobs AS SELECT job_id, project_id, chapter_id, task, provider_id, model_id, status, "
      "attempt, input_hash, prompt_version, harness_version, policy_version, created_at, updated_at, "
      "provider_profile_id, harness_profile_id, json('not json') AS model_behavior_profile_id, "
      "effective_profile_hash, locale_pair_id, locale_pair_source, locale_pair_target FROM queue_jobs_backing;");
  auto jobs = query_queue_jobs(db_, "p");
  ASSERT_FALSE(jobs);
  // The query fails with SQLite's error instead of returning an empty or shorter list.
  EXPECT_NE(jobs.error().find("malformed JSON"), std::string::npos) << jobs.error();
}

TEST_F(QueueJobStore, ClearingKeepsOnlyQueuedAndRunningJobsOfTheProject) {
  // Matching is exact and case-sensitive, so "" and "Queued" count as finished. Each status also
  // serves as the job's inputHash.
  const char* statuses[] = {"queued", "running", "completed", "failed", "cancelled", "", "Queued"};
  for (const char* status : statuses) {
    record(std::string(R"({"projectId": "p", "jobId": "p-)") + status + R"(", "inputHash": ")" + status +
           R"(", "status": ")" + status + R"("})");
  }
  record(R"({"projectId": "q", "jobId": "q-done", "status": "completed"})");

  // 5 = completed, failed, cancelled, "" and Queued; project q is untouched, and a second call
  // finds nothing left to remove.
  EXPECT_EQ(clear_finished_queue_jobs(db_, "p"), Result<std::uint64_t>(5));
  EXPECT_EQ(listed_ids("p"), (std::vector<std::string>{"p-queued", "p-running"}));
  EXPECT_EQ(listed_ids("q"), std::vector<std::string>{"q-done"});
  EXPECT_EQ(clear_finished_queue_jobs(db_, "p"), Result<std::uint64_t>(0));
}

TEST_F(QueueJobStore, RequeueingPutsRunningJobsBackWithTheGivenTime) {
  record(R"({"projectId": "p", "jobId": "a", "inputHash": "a", "status": "running", "attempt": 2, "updatedAt": "1"})");
  record(R"({"projectId": "p", "jobId": "b", "inputHash": "b", "status": "running", "updatedAt": "1"})");
  record(R"({"projectId": "p", "jobId": "c", "inputHash": "c", "status": "failed", "updatedAt": "1"})");
  record(R"({"projectId": "q", "jobId": "d", "status": "running", "updatedAt": "1"})");
  EXPECT_EQ(requeue_running_queue_jobs(db_, "nobody", "9"), Result<std::uint64_t>(0));

  // Only a and b in project p were running, so the count is 2. Attempt stays 2, the failed job
  // keeps updatedAt "1", and a repeat call finds none.
  EXPECT_EQ(requeue_running_queue_jobs(db_, "p", "1700000000123"), Result<std::uint64_t>(2));
  auto jobs = jobs_of("p");
  for (const char* id : {"a", "b"}) {
    EXPECT_EQ(jobs[id]["status"], "queued") << id;
    EXPECT_EQ(jobs[id]["updatedAt"], "1700000000123") << id;
  }
  EXPECT_EQ(jobs["a"]["attempt"], 2);
  EXPECT_EQ(jobs["c"]["status"], "failed");
  EXPECT_EQ(jobs["c"]["updatedAt"], "1");
  EXPECT_EQ(jobs_of("q")["d"]["status"], "running");
  EXPECT_EQ(requeue_running_queue_jobs(db_, "p", "1700000000124"), Result<std::uint64_t>(0));
}

TEST_F(QueueJobStore, APoisonedLockFailsEveryOperation) {
  record(R"({"projectId": "p", "jobId": "a", "status": "running"})");
  // Leaving this scope by an exception while the guard is held poisons the lock for the rest of
  // the test.
  try {
    auto guard = db_.lock();
    throw std::runtime_error("task failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  // All four operations then fail with exactly this message.
  const std::string poisoned(kPoisonedLock);
  EXPECT_EQ(error_of(record_queue_job(db_, json(R"({"jobId": "b"})"))), poisoned);
  EXPECT_EQ(error_of(query_queue_jobs(db_, "p")), poisoned);
  EXPECT_EQ(error_of(clear_finished_queue_jobs(db_, "p")), poisoned);
  EXPECT_EQ(error_of(requeue_running_queue_jobs(db_, "p", "1")), poisoned);
}

}  // namespace queue_jobs_test
}  // namespace talmosk::db
