#include "runtime/blocking_tasks.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "core/log.hpp"
#include "runtime/bounded_parallel.hpp"

namespace talmosk::runtime {

namespace {

// Task bodies block while they wait for blocking work, so the task pool must
// grow well past the core count before it can starve; blocking work waits on
// disks and worker pipes and may pile up far higher.
constexpr std::size_t kTaskPoolMaxThreads = 64;
constexpr std::size_t kBlockingPoolMaxThreads = 512;
constexpr std::chrono::milliseconds kIdleTimeout{10'000};

}  // namespace

ThreadPool::ThreadPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : name_(std::move(name)), max_threads_(std::max<std::size_t>(max_threads, 1)), idle_timeout_(idle_timeout) {}

ThreadPool::~ThreadPool() {
  std::vector<std::thread> to_join;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_ready_.notify_all();
    all_exited_.wait(lock, [&] { return threads_.empty(); });
    to_join.swap(retired_);
  }
  for (auto& thread : to_join) thread.join();
}

core::Result<void> ThreadPool::submit(std::function<void()> job) {
  std::vector<std::thread> to_join;
  core::Result<void> answer;
  {
    std::lock_guard lock(mutex_);
    join_retired_locked(to_join);
    if (stopping_) {
      answer = core::fail(name_ + " is shutting down");
    } else {
      answer = queue_job_locked(std::move(job));
    }
  }
  // Retired threads are joined outside the lock (they may still be leaving).
  for (auto& thread : to_join) thread.join();
  return answer;
}

core::Result<void> ThreadPool::queue_job_locked(std::function<void()> job) {
  jobs_.push_back(std::move(job));
  if (jobs_.size() <= idle_) {
    work_ready_.notify_one();
    return {};
  }
  if (threads_.size() >= max_threads_) return {};  // queued until a thread frees up
  try {
    std::thread thread([this] { worker_loop(); });
    threads_.emplace(thread.get_id(), std::move(thread));
  } catch (const std::system_error& error) {
    // With a thread alive the job waits its turn; with none it would wait
    // forever, so it is taken back and the failure reported.
    if (!threads_.empty()) return {};
    jobs_.pop_back();
    return core::fail(fmt::format("could not start a {} thread: {}", name_, error.what()));
  }
  // A starting thread looks at the queue first thing, so it counts as idle
  // at once; otherwise a slow start would make the next submission start
  // yet another thread.
  ++idle_;
  peak_ = std::max(peak_, threads_.size());
  return {};
}

// Threads that retired have moved their handles to `retired_`; whoever holds
// the lock next joins them outside it, so no handle is ever left unjoined.
void ThreadPool::join_retired_locked(std::vector<std::thread>& out) {
  for (auto& thread : retired_) out.push_back(std::move(thread));
  retired_.clear();
}

void ThreadPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {  // counted idle on entry (see submit) and after every job
    work_ready_.wait_for(lock, idle_timeout_, [&] { return !jobs_.empty() || stopping_; });
    --idle_;
    // Nothing to do after the wait means either idle for too long or
    // stopping with the queue drained: the thread retires.
    if (jobs_.empty()) break;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      core::log_line(fmt::format("{} job failed: {}", name_, detail::task_exception_text(std::current_exception())));
    }
    job = nullptr;  // The job's captures die outside the lock.
    lock.lock();
    ++idle_;
    if (jobs_.empty() && idle_ == threads_.size()) became_idle_.notify_all();
  }
  auto self = threads_.find(std::this_thread::get_id());
  retired_.push_back(std::move(self->second));
  threads_.erase(self);
  if (threads_.empty()) all_exited_.notify_all();
}

void ThreadPool::wait_until_idle() {
  std::unique_lock lock(mutex_);
  became_idle_.wait(lock, [&] { return jobs_.empty() && idle_ == threads_.size(); });
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t ThreadPool::peak_thread_count() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

// Deliberately leaked: see the header on shutdown.
ThreadPool& task_pool() {
  static ThreadPool* pool = new ThreadPool("task pool", kTaskPoolMaxThreads, kIdleTimeout);
  return *pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool* pool = new ThreadPool("blocking pool", kBlockingPoolMaxThreads, kIdleTimeout);
  return *pool;
}

namespace detail {

std::string join_failure_text(const std::exception_ptr& failure) {
  return join_failure_text(detail::task_exception_text(failure));
}

std::string join_failure_text(std::string_view description) {
  return std::string(kBackgroundTaskFailedPrefix) + std::string(description);
}

}  // namespace detail

void spawn_task(std::function<void()> task) {
  auto submitted = task_pool().submit(std::move(task));
  if (!submitted) core::log_line(detail::join_failure_text(submitted.error()));
}

core::Result<core::Json> run_blocking_command_task(std::function<core::Result<core::Json>()> work) {
  return run_blocking_task(std::move(work));
}

}  // namespace talmosk::runtime
