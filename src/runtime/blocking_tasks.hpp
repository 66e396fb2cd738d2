// The application's task runtime: a task pool and a blocking pool.
//
// Commands run as tasks; anything that waits on a disk, the database or the
// back-end worker runs as blocking work on the separate blocking pool, so a
// slow disk or a busy worker never starves the threads that run tasks.
//
// C++ has no suspendable tasks, so a task that waits for blocking work keeps
// its task thread while it waits. Both pools therefore grow on demand (one
// new thread whenever queued jobs outnumber idle threads) up to a cap, and a
// thread that stays idle for a while retires. Submitting never blocks: past
// the cap, jobs queue until a thread frees up.
//
// The two process-wide pools are created on first use and never destroyed:
// their threads end with the process, nothing joins them at exit (a job that
// is stuck on a worker pipe must not hang the exit). Their threads are
// reused from call to call, so repeated calls do not accumulate threads.
// A `ThreadPool` built by its own owner joins its threads on destruction.
//
// Escaping exceptions never leave this module: an exception thrown by a job
// becomes the error "Background task failed: " + its what() text. Every
// function here is safe to call from any thread, including pool threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::runtime {

// Prefix of every failure of a task that did not complete.
inline constexpr std::string_view kBackgroundTaskFailedPrefix = "Background task failed: ";

// A pool of threads that grows on demand up to `max_threads` and lets a thread
// idle for `idle_timeout` before it retires.
class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout);
  // Stops taking jobs, lets the threads finish the queue, and joins them.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `job` and returns at once. Fails only when no thread is alive and
  // none can be started; the job is then dropped (never run). A job that
  // throws is reported on the log and the thread goes on.
  core::Result<void> submit(std::function<void()> job);

  // Blocks until the queue is empty and every thread is idle. Jobs submitted
  // meanwhile (by other threads) extend the wait.
  void wait_until_idle();

  // Threads alive now (busy or idle), and the most ever alive at once.
  std::size_t thread_count() const;
  std::size_t peak_thread_count() const;
  std::size_t max_threads() const { return max_threads_; }

 private:
  void worker_loop();
  core::Result<void> queue_job_locked(std::function<void()> job);
  void join_retired_locked(std::vector<std::thread>& out);

  const std::string name_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_exited_;
  std::condition_variable became_idle_;
  std::deque<std::function<void()>> jobs_;
  std::unordered_map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> retired_;
  std::size_t idle_ = 0;
  std::size_t peak_ = 0;
  bool stopping_ = false;
};

// The process-wide pools (created on first use, never destroyed).
ThreadPool& task_pool();
ThreadPool& blocking_pool();

// The answer type of work answering R: R itself when R is a Result, else
// core::Result<R> (core::Result<void> for work answering nothing).
namespace detail {
template <class R>
struct TaskAnswerOf {
  using type = core::Result<R>;
};
template <class T>
struct TaskAnswerOf<std::expected<T, std::string>> {
  using type = std::expected<T, std::string>;
};

// "Background task failed: " + the exception's what() text.
std::string join_failure_text(const std::exception_ptr& failure);
std::string join_failure_text(std::string_view description);

// Wraps `work` into a copyable job that always fulfils `promise`.
template <class Answer, class Work>
std::function<void()> make_answering_job(std::shared_ptr<std::promise<Answer>> promise, Work&& work) {
  auto owned = std::make_shared<std::decay_t<Work>>(std::forward<Work>(work));
  return [promise = std::move(promise), owned] {
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<std::decay_t<Work>&>>) {
        (*owned)();
        promise->set_value(Answer{});
      } else {
        promise->set_value(Answer((*owned)()));
      }
    } catch (...) {
      promise->set_value(core::fail(join_failure_text(std::current_exception())));
    }
  };
}

// Submits `work` to `pool` and answers a future of its Result.
template <class Work>
auto submit_answering(ThreadPool& pool, Work&& work) {
  using Raw = std::remove_cvref_t<std::invoke_result_t<std::decay_t<Work>&>>;
  using Answer = typename TaskAnswerOf<Raw>::type;
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = promise->get_future();
  auto submitted = pool.submit(make_answering_job<Answer>(promise, std::forward<Work>(work)));
  if (!submitted) promise->set_value(core::fail(join_failure_text(submitted.error())));
  return future;
}

// Waits for `future`; a job dropped unrun answers a join failure.
template <class Answer>
Answer await_answer(std::future<Answer>& future) {
  try {
    return future.get();
  } catch (const std::future_error&) {
    return core::fail(join_failure_text("the task was dropped before it completed"));
  }
}
}  // namespace detail

// Starts `task` on the task pool as a detached task and returns at once.
// Nobody learns its outcome; an exception escaping it is logged.
void spawn_task(std::function<void()> task);

// Starts `work` on the task pool and answers a future of its answer (see
// TaskAnswerOf). The future always becomes ready: an escaping exception or a
// pool that could not run the work gives "Background task failed: ...".
template <class Work>
auto start_task(Work&& work) {
  return detail::submit_answering(task_pool(), std::forward<Work>(work));
}

// Runs `work` on the blocking pool and waits for its answer, holding no lock.
// Work answering Result<T> answers it unchanged; work answering anything else
// (void included) answers core::Result of it. When the work did not complete
// (it threw, or could not be run) the answer is the error
// "Background task failed: " + the failure's description.
template <class Work>
auto run_blocking_task(Work&& work) {
  auto future = detail::submit_answering(blocking_pool(), std::forward<Work>(work));
  return detail::await_answer(future);
}

// run_blocking_task for work answering a JSON value or an error text.
core::Result<core::Json> run_blocking_command_task(std::function<core::Result<core::Json>()> work);

}  // namespace talmosk::runtime
