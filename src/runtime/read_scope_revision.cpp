/*
 * Keeps one counter per normalized project key and a list of bump listeners, each behind its own
 * mutex in heap objects that are never freed. A bump raises the counter under the table lock and
 * releases it, then calls a copy of the listener list. Listeners can therefore take their own
 * locks or register new listeners without deadlocking against a bump.
 */
#include "runtime/read_scope_revision.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/unicode.hpp"

namespace talmosk::runtime {

namespace {

struct RevisionTable {
  std::mutex mutex;
  std::unordered_map<std::string, std::uint64_t> revisions;
};

// Listeners have their own lock so that a bump never holds the revision lock
// while a cache drops entries under its own.
struct Listeners {
  std::mutex mutex;
  std::vector<ReadScopeBumpListener> list;
};

// Both leaked on purpose: detached invalidation tasks may bump while the
// process ends.
RevisionTable& revision_table() {
  static RevisionTable* table = new RevisionTable();
  return *table;
}

Listeners& listeners() {
  static Listeners* instance = new Listeners();
  return *instance;
}

void notify_listeners(const std::string& project_key) {
  std::vector<ReadScopeBumpListener> snapshot;
  {
    std::lock_guard lock(listeners().mutex);
    snapshot = listeners().list;
  }
  // The list is copied under the lock and called outside it, so a listener added during a bump is
  // not called for that bump.
  for (const auto& listener : snapshot) listener(project_key);
}

}  // namespace

std::string normalize_project_key(std::string_view project_path) {
  std::string key(core::trim_white_space(project_path));
  std::replace(key.begin(), key.end(), '\\', '/');
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

std::uint64_t bump_project_read_scope_revision(std::string_view project_path) {
  std::string key = normalize_project_key(project_path);
  if (key.empty()) return 0;
  std::uint64_t revision = 0;
  {
    RevisionTable& table = revision_table();
    std::lock_guard lock(table.mutex);
    // operator[] creates a missing key at 0, so the first bump answers 1.
    revision = ++table.revisions[key];
  }
  notify_listeners(key);
  return revision;
}

std::uint64_t project_read_scope_revision(std::string_view project_path) {
  std::string key = normalize_project_key(project_path);
  if (key.empty()) return 0;
  RevisionTable& table = revision_table();
  std::lock_guard lock(table.mutex);
  auto entry = table.revisions.find(key);
  return entry == table.revisions.end() ? 0 : entry->second;
}

void add_read_scope_bump_listener(ReadScopeBumpListener listener) {
  std::lock_guard lock(listeners().mutex);
  listeners().list.push_back(std::move(listener));
}

}  // namespace talmosk::runtime
