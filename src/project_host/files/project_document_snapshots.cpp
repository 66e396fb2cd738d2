#include "project_host/files/project_document_snapshots.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/unicode.hpp"
#include "project_host/files/project_file_stamp.hpp"
#include "project_host/files/project_read_cache.hpp"

namespace talmosk::project_host {
namespace {

struct KeptSnapshot {
  core::FileIdentity identity;
  core::SystemTime read_started;
  std::shared_ptr<const core::Json> document;
};

struct SnapshotStore {
  std::mutex mutex;
  std::map<std::string, KeptSnapshot, std::less<>> entries;
};

SnapshotStore& snapshot_store() {
  static SnapshotStore store;
  return store;
}

std::shared_ptr<const core::Json> default_snapshot(std::string_view relative_path) {
  return std::make_shared<const core::Json>(default_project_json_document(relative_path));
}

}  // namespace

core::Result<std::shared_ptr<const core::Json>> read_project_json_snapshot(std::string_view project_path,
                                                                           std::string_view relative_path) {
  auto file = StampedProjectFile::open(project_path, relative_path);
  if (!file) return core::fail(std::move(file.error()));
  if (file->missing()) return default_snapshot(relative_path);
  const core::FileIdentity& identity = *file->stamp().identity;
  const std::string& key = file->resolved_path();
  SnapshotStore& store = snapshot_store();
  {
    std::lock_guard lock(store.mutex);
    const auto found = store.entries.find(key);
    if (found != store.entries.end()) {
      if (found->second.identity == identity && file->read_started() >= found->second.read_started) {
        return found->second.document;
      }
      store.entries.erase(found);
    }
  }
  auto text = file->read_text();
  if (!text) return core::fail(std::move(text.error()));
  if (core::is_blank(*text)) return default_snapshot(relative_path);
  auto parsed = parse_project_json_text(relative_path, *text);
  if (!parsed) return core::fail(parsed.error());
  auto document = std::make_shared<const core::Json>(std::move(*parsed));
  if (file->vouched()) {
    std::lock_guard lock(store.mutex);
    store.entries.insert_or_assign(key, KeptSnapshot{identity, file->read_started(), document});
  }
  return document;
}

void drop_project_json_snapshot(std::string_view resolved_path) {
  SnapshotStore& store = snapshot_store();
  std::lock_guard lock(store.mutex);
  const auto found = store.entries.find(resolved_path);
  if (found != store.entries.end()) store.entries.erase(found);
}

}  // namespace talmosk::project_host
