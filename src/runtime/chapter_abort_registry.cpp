#include "runtime/chapter_abort_registry.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

namespace talmosk::runtime {

namespace {

struct Registry {
  std::mutex mutex;
  // Transparent lookup would need a custom hash; ids are short, so the
  // lookups copy them.
  std::unordered_map<std::string, ChapterAbortFlag> flags;
};

// Leaked on purpose: production runs may still touch it while the process ends.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

}  // namespace

ChapterAbortFlag get_chapter_abort_flag(std::string_view run_id) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto [entry, inserted] = reg.flags.try_emplace(std::string(run_id));
  if (inserted) entry->second = std::make_shared<std::atomic<bool>>(false);
  return entry->second;
}

void remove_chapter_abort_flag(std::string_view run_id) {
  ChapterAbortFlag dropped;  // released after the lock, like any holder's copy
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto entry = reg.flags.find(std::string(run_id));
  if (entry == reg.flags.end()) return;
  dropped = std::move(entry->second);
  reg.flags.erase(entry);
}

core::Json abort_chapter_production_run(std::string_view run_id) {
  get_chapter_abort_flag(run_id)->store(true);
  return core::Json{{"success", true}, {"runId", std::string(run_id)}, {"aborted", true}};
}

}  // namespace talmosk::runtime
