// Bounded parallel runner: runs one task per item on at most a given number
// of short-lived threads and answers the results in item order.
//
// Meant for a handful of independent blocking reads (file access) that make
// up one answer. The threads are created for one call and joined before it
// returns, so they may borrow the items and whatever the task captures.
//
// Thread-safety: the task is called from several threads at once and must
// only read shared context (or use state that is safe to share); the items
// are only read. Nothing survives a call.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace talmosk::runtime {

namespace detail {

// The what() text of an escaping exception ("unknown exception" when it is
// not a std::exception); a task's becomes its error text.
std::string task_exception_text(const std::exception_ptr& failure);

// Calls the task; an exception it throws becomes its error text, so no
// thread ends abnormally and no exception leaves the runner.
template <class Task, class Item>
auto call_bounded_task(Task& task, const Item& item) -> std::invoke_result_t<Task&, const Item&> {
  try {
    return task(item);
  } catch (...) {
    return core::fail(task_exception_text(std::current_exception()));
  }
}

// The workers' loop: claim the next index, run it, append its outcome.
template <class Item, class Task, class Outcome>
void run_claimed_items(const std::vector<Item>& items, Task& task, std::atomic<std::size_t>& next,
                       std::mutex& results_lock, std::vector<std::pair<std::size_t, Outcome>>& results) {
  for (;;) {
    const std::size_t index = next.fetch_add(1);
    if (index >= items.size()) return;
    Outcome outcome = call_bounded_task(task, items[index]);
    std::lock_guard lock(results_lock);
    results.emplace_back(index, std::move(outcome));
  }
}

}  // namespace detail

// Runs `task` (const Item& -> core::Result<R>) once per item and answers the
// values in item order, or one error:
//   - no items: the empty list, no thread;
//   - one item, or `bound` below 2: every task runs in the calling thread in
//     item order, and the first error ends the run (later items never run);
//   - otherwise min(bound, items) threads share the items (each takes the
//     next unclaimed one), every item runs exactly once even when some fail,
//     and the error of the lowest failing item index is the answer.
// An exception thrown by the task counts as that item's error, its text
// being the exception's what(). Blocks until every thread has ended.
template <class Item, class Task>
auto run_bounded_parallel(const std::vector<Item>& items, std::size_t bound, Task&& task)
    -> core::Result<std::vector<typename std::invoke_result_t<Task&, const Item&>::value_type>> {
  using Outcome = std::invoke_result_t<Task&, const Item&>;
  using Value = typename Outcome::value_type;
  std::vector<Value> values;
  values.reserve(items.size());

  if (items.size() == 1 || bound < 2) {
    for (const Item& item : items) {
      Outcome outcome = detail::call_bounded_task(task, item);
      if (!outcome) return core::fail(std::move(outcome.error()));
      values.push_back(std::move(*outcome));
    }
    return values;
  }

  std::atomic<std::size_t> next{0};
  std::mutex results_lock;
  std::vector<std::pair<std::size_t, Outcome>> results;
  results.reserve(items.size());
  {
    const std::size_t thread_total = std::min(bound, items.size());
    std::vector<std::jthread> threads;
    threads.reserve(thread_total);
    try {
      for (std::size_t i = 0; i < thread_total; ++i) {
        threads.emplace_back([&] { detail::run_claimed_items(items, task, next, results_lock, results); });
      }
    } catch (const std::system_error&) {
      // Threads already started claim every remaining item; with none
      // started, the caller runs the loop itself so no item is lost.
      if (threads.empty()) detail::run_claimed_items(items, task, next, results_lock, results);
    }
  }  // jthreads join here

  std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [index, outcome] : results) {
    if (!outcome) return core::fail(std::move(outcome.error()));
    values.push_back(std::move(*outcome));
  }
  return values;
}

}  // namespace talmosk::runtime
