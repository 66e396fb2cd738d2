/*
 * Implements in-process file locks as two tables of held names, one for per-file write locks and
 * one for document locks, each guarded by a mutex and a condition variable. acquire waits until
 * none of the requested names is held, then inserts them all at once; release erases them and
 * wakes every waiter, which rechecks its own set. Lock holders are scoped objects whose
 * constructor acquires and whose destructor releases.
 */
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

LockTable& document_lock_table() {
  static LockTable table;
  return table;
}

void acquire(LockTable& table, const std::vector<std::string>& names);
void release(LockTable& table, const std::vector<std::string>& names);

bool any_held(const LockTable& table, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return table.held.contains(name); });
}

}  // namespace

std::string project_file_lock_name(std::string_view project_path, std::string_view relative_path) {
  const std::filesystem::path joined = std::filesystem::path(project_path) / std::filesystem::path(relative_path);
  return joined.lexically_normal().string();
}

namespace {

void acquire(LockTable& table, const std::vector<std::string>& names) {
  std::unique_lock lock(table.mutex);
  // A waiter blocks while any one of its names is held, even if the others are free, so it never
  // holds part of its set.
  table.released.wait(lock, [&] { return !any_held(table, names); });
  table.held.insert(names.begin(), names.end());
}

void release(LockTable& table, const std::vector<std::string>& names) {
  {
    std::lock_guard lock(table.mutex);
    for (const std::string& name : names) table.held.erase(name);
  }
  // The notification comes after unlocking and goes to all waiters, since each waits on a
  // different set of names.
  table.released.notify_all();
}

}  // namespace

ProjectFileLocks::ProjectFileLocks(std::vector<std::string> names) : names_(std::move(names)) {
  std::sort(names_.begin(), names_.end());
  // Sorting lets std::unique remove duplicates, so a name listed twice is locked once.
  names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
  acquire(lock_table(), names_);
}

ProjectFileLocks::~ProjectFileLocks() { release(lock_table(), names_); }

std::string project_document_lock_name(std::string_view project_path, std::string_view relative_path) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::weakly_canonical(std::filesystem::path(project_path), error);
  // Falls back to the lexically normal folder when weakly_canonical reports an error.
  if (error) folder = std::filesystem::path(project_path).lexically_normal();
  return (folder / std::filesystem::path(relative_path).lexically_normal()).lexically_normal().string();
}

ProjectDocumentLock::ProjectDocumentLock(std::string_view project_path, std::string_view relative_path)
    : name_(project_document_lock_name(project_path, relative_path)) {
  acquire(document_lock_table(), {name_});
}

ProjectDocumentLock::~ProjectDocumentLock() { release(document_lock_table(), {name_}); }

}  // namespace talmosk::project_host
