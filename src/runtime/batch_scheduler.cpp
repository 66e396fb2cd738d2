/*
 * Keeps each project's batch run state in one process-wide map guarded by a single mutex. Every
 * public call goes through with_entry, which locks the mutex, finds or creates the project's entry
 * and runs a small lambda on it. An abort collects the registered run ids under the lock and
 * raises their chapter abort flags only after the lock is released.
 */
#include "runtime/batch_scheduler.hpp"

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/chapter_abort_registry.hpp"

namespace talmosk::runtime {

namespace {

// Nothing here changes max_slots, so it stays kMaxBatchSlots. slots_in_use is a plain count, not
// tied to the registered run ids.
struct BatchRunEntry {
  bool cancelled = false;
  std::unordered_set<std::string> job_run_ids;
  std::uint32_t max_slots = kMaxBatchSlots;
  std::uint32_t slots_in_use = 0;
};

struct Scheduler {
  std::mutex mutex;
  std::unordered_map<std::string, BatchRunEntry> entries;
};

// Leaked on purpose: batch commands may still run while the process ends.
Scheduler& scheduler() {
  static Scheduler* instance = new Scheduler();
  return *instance;
}

// Runs `work` on the project's entry (created when missing) under the lock.
template <class Work>
auto with_entry(std::string_view project_id, Work&& work) {
  Scheduler& sched = scheduler();
  std::lock_guard lock(sched.mutex);
  // operator[] creates a default entry for an unknown project, so even a read leaves one behind.
  // The lambda's result is computed while the lock is still held.
  return work(sched.entries[std::string(project_id)]);
}

}  // namespace

void begin_batch_run(std::string_view project_id) {
  with_entry(project_id, [](BatchRunEntry& entry) {
    entry.cancelled = false;
    entry.job_run_ids.clear();
  });
}

bool try_acquire_batch_slot(std::string_view project_id) {
  return with_entry(project_id, [](BatchRunEntry& entry) {
    // A cancelled run refuses slots even when some are free, until begin_batch_run clears the
    // flag.
    if (entry.cancelled || entry.slots_in_use >= entry.max_slots) return false;
    ++entry.slots_in_use;
    return true;
  });
}

void release_batch_slot(std::string_view project_id) {
  with_entry(project_id, [](BatchRunEntry& entry) {
    if (entry.slots_in_use > 0) --entry.slots_in_use;
  });
}

std::uint32_t count_batch_jobs_in_flight(std::string_view project_id) {
  return with_entry(project_id, [](BatchRunEntry& entry) { return entry.slots_in_use; });
}

bool is_batch_run_cancelled(std::string_view project_id) {
  return with_entry(project_id, [](BatchRunEntry& entry) { return entry.cancelled; });
}

void register_batch_job_run(std::string_view project_id, std::string_view run_id) {
  with_entry(project_id, [run_id](BatchRunEntry& entry) { entry.job_run_ids.emplace(run_id); });
}

void unregister_batch_job_run(std::string_view project_id, std::string_view run_id) {
  // Erasing an id that was never registered does nothing.
  with_entry(project_id, [run_id](BatchRunEntry& entry) { entry.job_run_ids.erase(std::string(run_id)); });
}

void abort_batch_run(std::string_view project_id) {
  const std::vector<std::string> run_ids = with_entry(project_id, [](BatchRunEntry& entry) {
    entry.cancelled = true;
    return std::vector<std::string>(entry.job_run_ids.begin(), entry.job_run_ids.end());
  });
  // The scheduler lock is released by now: the registry takes its own lock.
  for (const std::string& run_id : run_ids) get_chapter_abort_flag(run_id)->store(true);
}

}  // namespace talmosk::runtime
