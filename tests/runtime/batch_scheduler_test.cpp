/*
 * Checks the process-wide batch scheduler and chapter abort registry. Each project has four slots,
 * a cancelled flag that abort_batch_run raises and begin_batch_run clears, and a set of registered
 * run ids. Aborting a project raises the registry's abort flag for each of its registered runs.
 * The registry gives one shared flag per run id until that entry is removed, and
 * abort_chapter_production_run raises a flag even before the run has fetched it. All this state
 * outlives a single test, so every test builds its own ids with fresh_id.
 */
#include "runtime/batch_scheduler.hpp"

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/uuid.hpp"
#include "runtime/chapter_abort_registry.hpp"

namespace talmosk::runtime {
namespace batch_scheduler_test {

// The scheduler and the registry are process-wide: every test works on ids
// of its own.
std::string fresh_id(std::string_view kind) { return std::string(kind) + "-" + core::new_uuid_v4(); }

// Of five tries on a new project, the first four succeed and the fifth is refused. One release
// then frees a slot for the next try.
TEST(BatchScheduler, AnUnseenProjectStartsNotCancelledWithFourFreeSlots) {
  const std::string project = fresh_id("project");
  EXPECT_EQ(count_batch_jobs_in_flight(project), 0u);
  EXPECT_FALSE(is_batch_run_cancelled(project));
  std::vector<bool> grants;
  for (int i = 0; i < 5; ++i) grants.push_back(try_acquire_batch_slot(project));
  EXPECT_EQ(grants, (std::vector<bool>{true, true, true, true, false}));
  EXPECT_EQ(count_batch_jobs_in_flight(project), 4u);

  release_batch_slot(project);
  EXPECT_TRUE(try_acquire_batch_slot(project));
}

TEST(BatchScheduler, ReleasingWithNoSlotInUseStaysAtZero) {
  const std::string project = fresh_id("project");
  // Releasing with nothing in flight does not underflow the count, so a later acquire brings it to
  // 1.
  release_batch_slot(project);
  release_batch_slot(project);
  EXPECT_EQ(count_batch_jobs_in_flight(project), 0u);
  EXPECT_TRUE(try_acquire_batch_slot(project));
  EXPECT_EQ(count_batch_jobs_in_flight(project), 1u);
}

TEST(BatchScheduler, AbortRefusesSlotsUntilTheNextRunWhichKeepsSlotsInUse) {
  const std::string project = fresh_id("project");
  ASSERT_TRUE(try_acquire_batch_slot(project));
  ASSERT_TRUE(try_acquire_batch_slot(project));

  // An abort refuses new slots but keeps the two held slots counted. begin_batch_run clears the
  // flag without resetting the count, so a third slot is then granted.
  abort_batch_run(project);
  EXPECT_TRUE(is_batch_run_cancelled(project));
  EXPECT_FALSE(try_acquire_batch_slot(project));
  EXPECT_EQ(count_batch_jobs_in_flight(project), 2u);

  begin_batch_run(project);
  EXPECT_FALSE(is_batch_run_cancelled(project));
  EXPECT_EQ(count_batch_jobs_in_flight(project), 2u);
  EXPECT_TRUE(try_acquire_batch_slot(project));
}

TEST(BatchScheduler, AbortRaisesTheFlagsOfRegisteredRunsAndKeepsThem) {
  const std::string project = fresh_id("project");
  const std::string run_a = fresh_id("run");
  const std::string run_b = fresh_id("run");
  const std::string bystander = fresh_id("run");
  // run_b's flag is first fetched only after the abort, yet it reads true, so the abort raises
  // flags in the registry even for ids that had none.
  auto flag_a = get_chapter_abort_flag(run_a);  // already running
  register_batch_job_run(project, run_a);
  register_batch_job_run(project, run_b);  // registered before its flag exists
  auto bystander_flag = get_chapter_abort_flag(bystander);

  abort_batch_run(project);
  EXPECT_TRUE(flag_a->load());
  EXPECT_TRUE(get_chapter_abort_flag(run_b)->load());
  EXPECT_FALSE(bystander_flag->load());

  // The ids stay registered: a second abort raises them again, even after
  // the registry forgot run_b.
  remove_chapter_abort_flag(run_b);
  abort_batch_run(project);
  EXPECT_TRUE(get_chapter_abort_flag(run_b)->load());

  // A new run forgets the ids: aborting it touches no flag.
  begin_batch_run(project);
  // run_a's old entry is removed so the flag read next is new. It stays false, which shows the new
  // run forgot the old ids, while the project is still marked cancelled.
  remove_chapter_abort_flag(run_a);
  abort_batch_run(project);
  EXPECT_FALSE(get_chapter_abort_flag(run_a)->load());
  EXPECT_TRUE(is_batch_run_cancelled(project));
}

TEST(BatchScheduler, RegisteringTwiceAndUnregisteringOnceLeavesTheRunOut) {
  const std::string project = fresh_id("project");
  const std::string run = fresh_id("run");
  register_batch_job_run(project, run);
  register_batch_job_run(project, run);
  unregister_batch_job_run(project, run);
  unregister_batch_job_run(project, fresh_id("run"));  // never registered: no change
  // Two registrations are undone by one unregister, so an id is held once, not counted.
  abort_batch_run(project);
  EXPECT_FALSE(get_chapter_abort_flag(run)->load());
}

TEST(BatchScheduler, ProjectsAreIndependent) {
  const std::string first = fresh_id("project");
  const std::string second = fresh_id("project");
  const std::string run = fresh_id("run");
  register_batch_job_run(second, run);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(try_acquire_batch_slot(first));
  // Filling and aborting first leaves second's count, flag, slots and registered run untouched.
  abort_batch_run(first);

  EXPECT_EQ(count_batch_jobs_in_flight(second), 0u);
  EXPECT_FALSE(is_batch_run_cancelled(second));
  EXPECT_TRUE(try_acquire_batch_slot(second));
  EXPECT_FALSE(get_chapter_abort_flag(run)->load());
  // Ids are used exactly as given.
  EXPECT_FALSE(is_batch_run_cancelled(" " + first));
}

TEST(BatchScheduler, RacingAcquisitionsNeverHandOutAFifthSlot) {
  const std::string project = fresh_id("project");
  constexpr int kThreads = 16;
  std::latch start(kThreads);
  std::atomic<int> granted{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Sixteen threads start together and try ten times each, with no release. Exactly four grants
    // in all means no two threads ever win the same slot.
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int j = 0; j < 10; ++j) granted += try_acquire_batch_slot(project) ? 1 : 0;
    });
  }
  // Clearing the vector joins each jthread, so the counts below are read only after every try has
  // finished.
  threads.clear();
  EXPECT_EQ(granted.load(), 4);
  EXPECT_EQ(count_batch_jobs_in_flight(project), 4u);
}

TEST(ChapterAbortRegistry, OneSharedFlagPerRunIdWhileItsEntryLives) {
  const std::string run = fresh_id("run");
  auto first = get_chapter_abort_flag(run);
  EXPECT_FALSE(first->load());
  EXPECT_EQ(get_chapter_abort_flag(run), first);
  EXPECT_NE(get_chapter_abort_flag(run + " "), first);  // matched exactly

  // Removal drops only the registry's entry. The old pointer still works, and the next lookup
  // makes a new flag that is unaffected by the store to the old one.
  remove_chapter_abort_flag(run);
  first->store(true);  // a holder keeps its flag after the removal
  auto fresh = get_chapter_abort_flag(run);
  EXPECT_NE(fresh, first);
  EXPECT_FALSE(fresh->load());
  remove_chapter_abort_flag(fresh_id("run"));  // unknown id: nothing happens
}

TEST(ChapterAbortRegistry, AnAbortBeforeTheRunStartsIsNotLost) {
  const std::string run = fresh_id("run");
  // Aborting an id with no flag creates the flag already raised, and a second abort still reports
  // success.
  EXPECT_EQ(abort_chapter_production_run(run),
            (core::Json{{"success", true}, {"runId", run}, {"aborted", true}}));
  EXPECT_TRUE(get_chapter_abort_flag(run)->load());  // the run starting now sees it
  EXPECT_EQ(abort_chapter_production_run(run)["success"], true);  // aborting twice is fine
  EXPECT_TRUE(get_chapter_abort_flag(run)->load());
}

}  // namespace batch_scheduler_test
}  // namespace talmosk::runtime
