#include "project_host/files/project_document_snapshots.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/clock.hpp"
#include "core/file_identity.hpp"
#include "core/unicode.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_host/guard/path_guard.hpp"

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

bool snapshot_path_missing(int error) { return error == ENOENT || error == ENOTDIR; }

std::string snapshot_errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

std::shared_ptr<const core::Json> default_snapshot(std::string_view relative_path) {
  return std::make_shared<const core::Json>(default_project_json_document(relative_path));
}

// Both file times lie far enough before the read that a later change of the
// file must carry a later time.
bool snapshot_is_settled(const core::FileIdentity& identity, core::SystemTime read_started) {
  const std::int64_t limit =
      std::chrono::duration_cast<std::chrono::nanoseconds>((read_started - kSnapshotSettleTime).time_since_epoch())
          .count();
  return identity.modified_ns < limit && identity.changed_ns < limit;
}

class SnapshotDescriptor {
 public:
  explicit SnapshotDescriptor(int fd) : fd_(fd) {}
  SnapshotDescriptor(const SnapshotDescriptor&) = delete;
  SnapshotDescriptor& operator=(const SnapshotDescriptor&) = delete;
  ~SnapshotDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

core::Result<std::shared_ptr<const core::Json>> read_project_json_snapshot(std::string_view project_path,
                                                                           std::string_view relative_path) {
  auto resolved = resolve_project_path(project_path, relative_path);
  if (!resolved) {
    const ProjectPathError& error = resolved.error();
    if (error.kind == ProjectPathErrorKind::Io && snapshot_path_missing(error.io_errno)) {
      return default_snapshot(relative_path);
    }
    return core::fail(display_project_path_error(error));
  }
  // Taken before the file is opened: any change after it carries a later time.
  const core::SystemTime read_started = core::now();
  const SnapshotDescriptor file(::open(resolved->c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd() < 0) {
    if (snapshot_path_missing(errno)) return default_snapshot(relative_path);
    return core::fail(snapshot_errno_text(errno));
  }
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return core::fail(snapshot_errno_text(errno));
  if (S_ISDIR(info.st_mode)) return core::fail(snapshot_errno_text(EISDIR));
  const core::FileIdentity identity = core::file_identity_of(info);
  const std::string& key = *resolved;
  SnapshotStore& store = snapshot_store();
  {
    std::lock_guard lock(store.mutex);
    const auto found = store.entries.find(key);
    if (found != store.entries.end()) {
      if (found->second.identity == identity && read_started >= found->second.read_started) {
        return found->second.document;
      }
      store.entries.erase(found);
    }
  }
  auto bytes = core::read_open_file_bytes(file.fd(), info.st_size);
  if (!bytes) return core::fail(snapshot_errno_text(bytes.error()));
  if (!core::is_valid_utf8(*bytes)) return core::fail("stream did not contain valid UTF-8");
  if (core::is_blank(*bytes)) return default_snapshot(relative_path);
  auto parsed = parse_project_json_text(relative_path, *bytes);
  if (!parsed) return core::fail(parsed.error());
  auto document = std::make_shared<const core::Json>(std::move(*parsed));
  // Only a regular file has times that every change moves.
  if (S_ISREG(info.st_mode) && snapshot_is_settled(identity, read_started)) {
    std::lock_guard lock(store.mutex);
    store.entries.insert_or_assign(key, KeptSnapshot{identity, read_started, document});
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
