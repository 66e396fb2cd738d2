#include "runtime/bounded_parallel.hpp"

#include <atomic>
#include <deque>
#include <latch>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace talmosk::runtime {
namespace bounded_parallel_test {

std::vector<int> iota_items(int n) {
  std::vector<int> items(static_cast<std::size_t>(n));
  std::iota(items.begin(), items.end(), 0);
  return items;
}

// Records which threads ran the tasks.
struct ThreadLog {
  std::mutex mutex;
  std::set<std::thread::id> ids;
  void note() {
    std::lock_guard lock(mutex);
    ids.insert(std::this_thread::get_id());
  }
};

TEST(BoundedParallel, StartsMinOfBoundAndItemsThreadsOrNoneAtAll) {
  struct Case {
    int items;
    std::size_t bound;
    std::size_t threads;  // 0: every task in the caller's thread
  };
  const Case cases[] = {
      {1, 4, 0}, {5, 0, 0}, {5, 1, 0}, {2, 4, 2}, {3, 4, 3}, {6, 4, 4}, {9, 4, 4}, {3, 8, 3},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(::testing::Message() << row.items << " items, bound " << row.bound);
    const auto caller = std::this_thread::get_id();
    ThreadLog log;
    std::atomic<std::size_t> started{0};
    // The first `threads` tasks wait until that many run at once, so fewer
    // threads would deadlock; more threads would show up in the log.
    std::latch together(static_cast<std::ptrdiff_t>(std::max<std::size_t>(row.threads, 1)));
    auto answer = run_bounded_parallel(iota_items(row.items), row.bound, [&](const int& item) -> core::Result<int> {
      log.note();
      if (started.fetch_add(1) < row.threads) together.arrive_and_wait();
      return item * 10;
    });
    ASSERT_TRUE(answer.has_value());
    std::vector<int> expected;
    for (int i = 0; i < row.items; ++i) expected.push_back(i * 10);
    EXPECT_EQ(*answer, expected);
    if (row.threads == 0) {
      EXPECT_EQ(log.ids, std::set<std::thread::id>{caller});
    } else {
      EXPECT_EQ(log.ids.size(), row.threads);
      EXPECT_FALSE(log.ids.contains(caller));
    }
  }
}

TEST(BoundedParallel, NoItemsRunsNothing) {
  std::atomic<int> calls{0};
  auto answer = run_bounded_parallel(std::vector<std::string>{}, 4, [&](const std::string&) -> core::Result<int> {
    ++calls;
    return 1;
  });
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->empty());
  EXPECT_EQ(calls.load(), 0);
}

TEST(BoundedParallel, ThreadsClaimItemsDynamicallyAndResultsKeepItemOrder) {
  // Items 0..2 hold their threads until items 3..5 have all finished, so the
  // one free thread must take 3, 4 and 5 in turn, and the results arrive in
  // an order other than the items'. A runner that split the items between
  // its threads up front would hang here.
  std::latch rest_done(3);
  auto answer = run_bounded_parallel(iota_items(6), 4, [&](const int& item) -> core::Result<std::string> {
    if (item < 3) rest_done.wait();
    else rest_done.count_down();
    return std::to_string(item);
  });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
}

TEST(BoundedParallel, OneThreadPerItemFinishingInReverseOrder) {
  // Item i finishes only after item i+1, which needs all six running at once.
  std::deque<std::latch> finished;  // latches cannot move
  for (int i = 0; i < 6; ++i) finished.emplace_back(1);
  auto answer = run_bounded_parallel(iota_items(6), 10, [&](const int& item) -> core::Result<int> {
    if (item < 5) finished[static_cast<std::size_t>(item) + 1].wait();
    finished[static_cast<std::size_t>(item)].count_down();
    return item;
  });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, iota_items(6));
}

TEST(BoundedParallel, ParallelRunsEveryItemAndAnswersTheLowestIndexError) {
  std::atomic<int> calls{0};
  std::latch item5_failed(1);
  auto answer = run_bounded_parallel(iota_items(6), 4, [&](const int& item) -> core::Result<int> {
    ++calls;
    if (item == 2) {
      item5_failed.wait();  // the higher item fails first
      return core::fail("item 2 failed");
    }
    if (item == 5) {
      item5_failed.count_down();
      return core::fail("item 5 failed");
    }
    return item;
  });
  EXPECT_EQ(answer.error(), "item 2 failed");
  EXPECT_EQ(calls.load(), 6);
}

TEST(BoundedParallel, SequentialStopsAtTheFirstError) {
  for (std::size_t bound : {0u, 1u}) {
    std::vector<int> ran;
    auto answer = run_bounded_parallel(iota_items(6), bound, [&](const int& item) -> core::Result<int> {
      ran.push_back(item);
      if (item == 2 || item == 5) return core::fail("item " + std::to_string(item) + " failed");
      return item;
    });
    EXPECT_EQ(answer.error(), "item 2 failed");
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  }
  auto single = run_bounded_parallel(iota_items(1), 4, [](const int&) -> core::Result<int> {
    return core::fail("only item failed");
  });
  EXPECT_EQ(single.error(), "only item failed");
}

TEST(BoundedParallel, AThrowingTaskBecomesItsItemsErrorAndTheOthersStillRun) {
  std::atomic<int> calls{0};
  auto answer = run_bounded_parallel(iota_items(5), 4, [&](const int& item) -> core::Result<int> {
    ++calls;
    if (item == 3) throw std::runtime_error("read failed");
    return item;
  });
  EXPECT_EQ(answer.error(), "read failed");
  EXPECT_EQ(calls.load(), 5);

  auto sequential = run_bounded_parallel(iota_items(2), 1, [](const int&) -> core::Result<int> { throw 7; });
  EXPECT_EQ(sequential.error(), "unknown exception");
}

}  // namespace bounded_parallel_test
}  // namespace talmosk::runtime
