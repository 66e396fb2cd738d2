/*
 * Keeps one process-wide AbortFlagRegistry behind the free functions. The map is touched only
 * under the registry's mutex, and each flag is read or set outside it. get makes an entry when the
 * id has none. remove and abort_if_present never make one. abort_chapter_production_run goes
 * through get, so aborting an unknown id leaves a set flag behind under that id.
 */
#include "runtime/chapter_abort_registry.hpp"

#include <utility>

namespace talmosk::runtime {

namespace {

// Leaked on purpose: production runs may still touch it while the process ends.
AbortFlagRegistry& chapter_registry() {
  static AbortFlagRegistry* instance = new AbortFlagRegistry();
  return *instance;
}

}  // namespace

ChapterAbortFlag AbortFlagRegistry::get(std::string_view run_id) {
  std::lock_guard lock(mutex_);
  // try_emplace adds a null pointer only when the id is new, and the next line fills it. A second
  // get for the same id returns the same shared flag.
  auto [entry, inserted] = flags_.try_emplace(std::string(run_id));
  if (inserted) entry->second = std::make_shared<std::atomic<bool>>(false);
  return entry->second;
}

void AbortFlagRegistry::remove(std::string_view run_id) {
  // Declared before the guard, so it is destroyed after the guard unlocks.
  ChapterAbortFlag dropped;  // released after the lock, like any holder's copy
  std::lock_guard lock(mutex_);
  auto entry = flags_.find(std::string(run_id));
  if (entry == flags_.end()) return;
  dropped = std::move(entry->second);
  flags_.erase(entry);
}

bool AbortFlagRegistry::abort_if_present(std::string_view run_id) {
  // The flag is copied under the lock and set after it. A remove that runs in between cannot free
  // the flag this call is about to set.
  ChapterAbortFlag flag;
  {
    std::lock_guard lock(mutex_);
    auto entry = flags_.find(std::string(run_id));
    if (entry == flags_.end()) return false;
    flag = entry->second;
  }
  flag->store(true);
  return true;
}

ChapterAbortFlag get_chapter_abort_flag(std::string_view run_id) { return chapter_registry().get(run_id); }

void remove_chapter_abort_flag(std::string_view run_id) { chapter_registry().remove(run_id); }

bool abort_running_chapter_production(std::string_view run_id) {
  return chapter_registry().abort_if_present(run_id);
}

core::Json abort_chapter_production_run(std::string_view run_id) {
  // Sets the flag with no check that a run exists, and always answers success.
  get_chapter_abort_flag(run_id)->store(true);
  return core::Json{{"success", true}, {"runId", std::string(run_id)}, {"aborted", true}};
}

}  // namespace talmosk::runtime
