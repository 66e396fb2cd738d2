#include "runtime/blocking_tasks.hpp"

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace talmosk::runtime {
namespace blocking_tasks_test {

using namespace std::chrono_literals;

// Long enough that no thread of a test pool retires during a test.
constexpr auto kNoRetirement = std::chrono::milliseconds(std::chrono::hours(1));

struct NotAStdException {};

TEST(RunBlockingTask, AnswersTheWorkAnswerAsAResult) {
  auto value = run_blocking_task([] { return 41 + 1; });
  static_assert(std::is_same_v<decltype(value), core::Result<int>>);
  EXPECT_EQ(value, 42);

  auto nothing = run_blocking_task([] {});
  static_assert(std::is_same_v<decltype(nothing), core::Result<void>>);
  EXPECT_TRUE(nothing.has_value());

  // Work that already answers a Result keeps its own error text.
  auto refused = run_blocking_task([]() -> core::Result<std::string> { return core::fail("worker is gone"); });
  static_assert(std::is_same_v<decltype(refused), core::Result<std::string>>);
  EXPECT_EQ(refused.error(), "worker is gone");

  // Move-only captures are fine: the work is run once and owned by the job.
  auto owned = std::make_unique<std::string>("chapter");
  EXPECT_EQ(run_blocking_task([owned = std::move(owned)] { return *owned; }), "chapter");
}

TEST(RunBlockingTask, AnEscapingExceptionBecomesABackgroundTaskFailure) {
  auto plain = run_blocking_task([]() -> int { throw std::runtime_error("disk on fire"); });
  EXPECT_EQ(plain.error(), "Background task failed: disk on fire");

  auto merged = run_blocking_task([]() -> core::Result<int> { throw std::out_of_range("row 7"); });
  EXPECT_EQ(merged.error(), "Background task failed: row 7");

  auto odd = run_blocking_task([] { throw NotAStdException{}; });
  EXPECT_EQ(odd.error(), "Background task failed: unknown exception");

  auto command = run_blocking_command_task([]() -> core::Result<core::Json> { throw std::runtime_error("scan"); });
  EXPECT_EQ(command.error(), "Background task failed: scan");
}

TEST(RunBlockingTask, RunsOffTheCallersThreadAndReusesPoolThreads) {
  const auto caller = std::this_thread::get_id();
  std::set<std::thread::id> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = run_blocking_task([] { return std::this_thread::get_id(); });
    ASSERT_TRUE(id.has_value());
    EXPECT_NE(*id, caller);
    seen.insert(*id);
  }
  // An answer arrives just before its thread is idle again, so a few extra
  // threads may start; never one per call. (Exact reuse: ThreadPool tests.)
  EXPECT_LT(seen.size(), 16u);
}

TEST(RunBlockingCommandTask, AnswersTheCommandResultUnchanged) {
  EXPECT_EQ(run_blocking_command_task([] { return core::Result<core::Json>(core::Json{{"ok", true}}); }),
            (core::Json{{"ok", true}}));
  EXPECT_EQ(run_blocking_command_task([]() -> core::Result<core::Json> { return core::fail("no project"); }).error(),
            "no project");
}

TEST(StartTask, FutureCarriesTheAnswerAndTasksMayWaitOnBlockingWork) {
  auto nested = start_task([] { return run_blocking_task([] { return std::string("read"); }); });
  EXPECT_EQ(nested.get(), "read");

  auto failed = start_task([]() -> core::Result<core::Json> { throw std::runtime_error("bad body"); });
  EXPECT_EQ(failed.get().error(), "Background task failed: bad body");
}

TEST(SpawnTask, RunsDetachedOnAnotherThread) {
  // Shared: a pool thread may still be leaving count_down when the test ends.
  auto done = std::make_shared<std::latch>(1);
  auto ran_on = std::make_shared<std::thread::id>();
  spawn_task([done, ran_on] {
    *ran_on = std::this_thread::get_id();
    done->count_down();
  });
  done->wait();
  EXPECT_NE(*ran_on, std::this_thread::get_id());
}

TEST(ThreadPool, AThrowingJobDoesNotEndItsThread) {
  std::atomic<int> ran{0};
  ThreadPool pool("test pool", 1, kNoRetirement);
  ASSERT_TRUE(pool.submit([] { throw std::runtime_error("detached failure"); }).has_value());
  ASSERT_TRUE(pool.submit([&] { ++ran; }).has_value());
  pool.wait_until_idle();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(pool.peak_thread_count(), 1u);
}

TEST(ThreadPool, SequentialJobsReuseOneThread) {
  std::atomic<int> ran{0};
  ThreadPool pool("test pool", 8, kNoRetirement);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(pool.submit([&] { ++ran; }).has_value());
    pool.wait_until_idle();
  }
  EXPECT_EQ(ran.load(), 200);
  EXPECT_EQ(pool.peak_thread_count(), 1u);
}

TEST(ThreadPool, GrowsToItsCapThenQueuesWithoutBlockingTheSubmitter) {
  std::latch all_three_running(3);
  std::latch release(1);
  std::atomic<int> queued_ran{0};
  std::latch queued_done(2);
  ThreadPool pool("test pool", 3, kNoRetirement);  // destroyed first: joins before the latches go

  // Each of the first three jobs waits until all three run at once, which
  // only happens when the pool grew to three threads.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.submit([&] {
                      all_three_running.arrive_and_wait();
                      release.wait();
                    }).has_value());
  }
  all_three_running.wait();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool.submit([&] {
                      ++queued_ran;
                      queued_done.count_down();
                    }).has_value());
  }
  EXPECT_EQ(pool.thread_count(), 3u);
  EXPECT_EQ(queued_ran.load(), 0);  // every thread is still held by the first jobs

  release.count_down();
  queued_done.wait();
  EXPECT_EQ(queued_ran.load(), 2);
  EXPECT_EQ(pool.peak_thread_count(), 3u);
}

TEST(ThreadPool, DestructionRunsTheQueuedJobsAndJoinsEveryThread) {
  std::atomic<int> ran{0};
  std::latch first_running(1);
  std::latch release(1);
  {
    ThreadPool pool("test pool", 1, kNoRetirement);
    ASSERT_TRUE(pool.submit([&] {
                      first_running.count_down();
                      release.wait();
                      ++ran;
                    }).has_value());
    first_running.wait();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool.submit([&] { ++ran; }).has_value());
    release.count_down();
  }
  EXPECT_EQ(ran.load(), 11);
}

}  // namespace blocking_tasks_test
}  // namespace talmosk::runtime
