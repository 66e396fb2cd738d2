// Queue batch preparation: the worker's job records as a pure function, and
// the command round trip through the real sidecar into the queue store.
#include <gtest/gtest.h>

#include "batch_queue/queue_batch_preparation.hpp"
#include "support/proposal_worker_fixture.hpp"

namespace talmosk::testing {
namespace queue_batch_test {

using core::Json;

Json batch_payload() {
  return Json{{"projectId", "proj-q"},
              {"chapters", Json::array({Json{{"chapterId", "ch-1"}, {"sourceText", "One"}},
                                        Json{{"chapterId", "ch-2"}, {"sourceText", "  "}},
                                        Json{{"chapterId", "ch-3"}, {"sourceText", "Three"}},
                                        Json{{"chapterId", "ch-1"}, {"sourceText", "Again"}},
                                        Json{{"sourceText", "No id"}}})},
              {"settingsFingerprint", R"({"modelId":"m1","providerProfileId":"openai-default","style":"literary"})"},
              {"providerId", "openai"},
              {"modelId", "m1"},
              {"languageFrom", "English"},
              {"languageTo", "Burmese"},
              {"settings", {{"apiKey", "sk-planted-secret"}, {"__runtimeSecrets", {{"openai", "sk-planted-secret"}}}}},
              {"now", "2026-12-14T08:00:00.000Z"}};
}

// Takes the payload by value, so update replaces top-level keys on a copy and the base payload
// stays the same for the next comparison.
Json with(Json payload, const Json& changes) {
  payload.update(changes);
  return payload;
}

// Of the five chapter entries only ch-1 and ch-3 become jobs. ch-2 holds only blanks, the fourth
// entry repeats ch-1, and the fifth has no chapterId. The payload also carries a key in settings
// that must stay out of the result.
TEST(QueueBatchPreparation, OneQueuedJobPerChapterWithSourceText) {
  const Json prepared = batch_queue::prepare_queue_batch(batch_payload());
  ASSERT_EQ(prepared["success"], true) << prepared.dump();
  ASSERT_EQ(prepared["jobs"].size(), 2u);
  const Json& job = prepared["jobs"][0];
  EXPECT_EQ(job["chapterId"], "ch-1");
  EXPECT_EQ(job["task"], "translate");
  EXPECT_EQ(job["status"], "queued");
  EXPECT_EQ(job["attempt"], 0);
  // No payload member holds providerProfileId directly, so this value can only have come from
  // inside the settingsFingerprint string.
  EXPECT_EQ(job["providerProfileId"], "openai-default");
  EXPECT_EQ(job["localePairSource"], "English");
  EXPECT_EQ(job["localePairTarget"], "Burmese");
  EXPECT_EQ(job["createdAt"], "2026-12-14T08:00:00.000Z");
  // Only the length is checked: 64 characters fits a hex-encoded 256-bit digest. The digest's
  // value is not pinned.
  EXPECT_EQ(job["inputHash"].get<std::string>().size(), 64u);
  // Each skip keeps the entry's position in the chapters array. The later ch-1 at index 3 is the
  // one skipped, so the first occurrence of an id wins. The entry without an id has no chapterId
  // key here.
  EXPECT_EQ(prepared["skipped"], Json::parse(R"([
    {"index": 1, "chapterId": "ch-2", "reason": "The chapter has no source text."},
    {"index": 3, "chapterId": "ch-1", "reason": "The chapter is already in this batch."},
    {"index": 4, "reason": "chapterId is required."}])"));
  // Searching the whole dump, not just the jobs, shows the planted key appears nowhere in the
  // prepared result.
  EXPECT_EQ(prepared.dump().find("sk-planted-secret"), std::string::npos);
}

TEST(QueueBatchPreparation, TheSameInputsGiveTheSameJobAndAnyChangeANewOne) {
  // Only the first job's id is compared, which is ch-1's.
  const auto job_id = [](const Json& payload) { return batch_queue::prepare_queue_batch(payload)["jobs"][0]["jobId"]; };
  const Json base = batch_payload();
  // Changing now changes only the clock input, and the id stays the same, so jobId does not depend
  // on the time of preparation.
  EXPECT_EQ(job_id(base), job_id(with(base, {{"now", "later"}})));
  // The base payload has no task and its jobs come out as translate. So revise is a real change
  // here, as are the model, target language, provider and project.
  for (const Json& change : {Json{{"modelId", "m2"}}, Json{{"task", "revise"}}, Json{{"languageTo", "Thai"}},
                             Json{{"providerId", "gemini"}}, Json{{"projectId", "other"}}}) {
    EXPECT_NE(job_id(base), job_id(with(base, change))) << change.dump();
  }
}

TEST(QueueBatchPreparation, APayloadThatCannotBePreparedIsAFailedEnvelope) {
  struct Case {
    Json payload;
    const char* error;
  };
  // null is not an object. A projectId of one blank counts as missing. The capitalised "Translate"
  // is refused, so the task check is case sensitive.
  const Case cases[] = {
      {nullptr, "queue_prepare_batch payload must be an object."},
      {with(batch_payload(), {{"projectId", " "}}), "projectId is required."},
      {with(batch_payload(), {{"chapters", "ch-1"}}), "chapters must be an array."},
      {with(batch_payload(), {{"task", "Translate"}}), "task must be \"translate\" or \"revise\"."},
  };
  // A failure is exactly two keys, success false and the error text, with no jobs or skipped list.
  for (const Case& c : cases) {
    EXPECT_EQ(batch_queue::prepare_queue_batch(c.payload), (Json{{"success", false}, {"error", c.error}}));
  }
}

using QueueBatchCommand = ProposalWorkerTest;

TEST_F(QueueBatchCommand, PreparedJobsAreStoredAndPreparingAgainRequeuesThem) {
  // The same preparation, but through the command surface and the real sidecar, so its jobs must
  // also be accepted by upsert_queue_job.
  const Json prepared = ok("queue_prepare_batch", {{"payload", batch_payload()}});
  ASSERT_EQ(prepared["jobs"].size(), 2u);
  for (const Json& job : prepared["jobs"]) ok("upsert_queue_job", {{"job", job}});
  // Stores a completed copy of ch-1's job to see what preparing the batch again does to it.
  Json finished = prepared["jobs"][0];
  finished["status"] = "completed";
  ok("upsert_queue_job", {{"job", finished}});

  const Json again = ok("queue_prepare_batch", {{"payload", batch_payload()}});
  // A second preparation gives identical records, ids included, so upserting them replaces the
  // stored rows instead of adding new ones.
  EXPECT_EQ(again["jobs"], prepared["jobs"]);
  for (const Json& job : again["jobs"]) ok("upsert_queue_job", {{"job", job}});
  const Json listed = ok("list_queue_jobs", {{"projectId", "proj-q"}});
  ASSERT_EQ(listed["jobs"].size(), 2u);
  // The completed job is queued again, because the prepared record's status overwrites the stored
  // one.
  for (const Json& job : listed["jobs"]) EXPECT_EQ(job["status"], "queued");

  // A payload without projectId gets the same error text through the command as from the pure
  // function.
  EXPECT_EQ(invoke("queue_prepare_batch", {{"payload", {{"chapters", Json::array()}}}}).error(),
            "projectId is required.");
}

}  // namespace queue_batch_test
}  // namespace talmosk::testing
