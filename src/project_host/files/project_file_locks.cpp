#include "project_host/files/project_file_locks.hpp"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

namespace talmosk::project_host {
namespace {

// The names of every file currently locked. A set of names is taken all at
// once or not at all, so no lock order is needed between holders.
struct LockTable {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string, std::less<>> held;
};

LockTable& lock_table() {
  static LockTable table;
  return table;
}

bool any_held(const LockTable& table, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return table.held.contains(name); });
}

}  // namespace

std::string project_file_lock_name(std::string_view project_path, std::string_view relative_path) {
  const std::filesystem::path joined = std::filesystem::path(project_path) / std::filesystem::path(relative_path);
  return joined.lexically_normal().string();
}

ProjectFileLocks::ProjectFileLocks(std::vector<std::string> names) : names_(std::move(names)) {
  std::sort(names_.begin(), names_.end());
  names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
  LockTable& table = lock_table();
  std::unique_lock lock(table.mutex);
  table.released.wait(lock, [&] { return !any_held(table, names_); });
  table.held.insert(names_.begin(), names_.end());
}

ProjectFileLocks::~ProjectFileLocks() {
  LockTable& table = lock_table();
  {
    std::lock_guard lock(table.mutex);
    for (const std::string& name : names_) table.held.erase(name);
  }
  table.released.notify_all();
}

}  // namespace talmosk::project_host
