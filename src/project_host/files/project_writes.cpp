#include "project_host/files/project_writes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "core/clock.hpp"
#include "project_host/files/project_backups.hpp"
#include "project_host/files/project_file_locks.hpp"
#include "project_host/files/project_file_seam.hpp"
#include "project_host/files/project_write_support.hpp"

namespace talmosk::project_host {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 4> kKeyDocuments = {"outline.json", "style-bible.json", "world-bible.json",
                                                           "settings.json"};

std::error_code last_error() { return {errno, std::system_category()}; }

// Writes `bytes` to `path` (created or truncated) and flushes them to the
// disk, so a rename that follows can never expose a file whose bytes are
// still only in the page cache.
std::error_code write_durably(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  std::error_code error;
  while (!bytes.empty() && !error) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) error = last_error();
    else bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (!error && ::fsync(fd) != 0) error = last_error();
  if (::close(fd) != 0 && !error) error = last_error();
  return error;
}

// After a rename the folder entry itself must reach the disk too. Some file
// systems cannot sync a folder; the file's bytes are already safe then.
void sync_parent_folder(const std::string& target) {
  const std::string folder = fs::path(target).parent_path().string();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

ProjectPathResult<void> create_parent_folders(const std::string& target) {
  const fs::path parent = fs::path(target).parent_path();
  if (parent.empty()) return {};
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return std::unexpected(io_error(error));
  return {};
}

// A staging file that could not be written whole is removed: it holds no
// content anybody asked for.
ProjectPathResult<void> stage(const std::string& staging, std::string_view bytes) {
  if (auto error = write_durably(staging, bytes)) {
    std::error_code ignored;
    fs::remove(staging, ignored);
    return std::unexpected(io_error(error));
  }
  return {};
}

ProjectPathResult<void> commit(const std::string& staging, const std::string& target) {
  if (auto error = active_project_file_seam().rename(staging, target)) return std::unexpected(io_error(error));
  sync_parent_folder(target);
  return {};
}

void remove_quietly(const std::string& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

struct StagedEntry {
  std::string relative_path;
  std::string target;
  std::string staging;
  std::optional<std::string> backup_path;
};

ProjectPathResult<StagedEntry> stage_batch_entry(std::string_view project_path, const ProjectFileWrite& write,
                                                 const std::string& stamp) {
  auto target = resolve_project_path(project_path, write.relative_path);
  if (!target) return std::unexpected(target.error());
  if (auto created = create_parent_folders(*target); !created) return std::unexpected(created.error());
  StagedEntry entry{write.relative_path, *target, staging_path_for(*target, "tmp-batch-" + stamp), std::nullopt};
  if (write.force_backup || is_key_project_document(write.relative_path)) {
    auto backup = backup_project_file(project_path, write.relative_path);
    if (!backup) return std::unexpected(backup.error());
    entry.backup_path = *backup;
  }
  if (auto staged = stage(entry.staging, write.bytes); !staged) return std::unexpected(staged.error());
  return entry;
}

// A rename failed: the entries already in place get their backups back.
void roll_back(std::string_view project_path, const std::vector<StagedEntry>& moved) {
  for (const StagedEntry& entry : moved) {
    if (!entry.backup_path) continue;
    (void)restore_backup_file_unlocked(project_path, entry.relative_path, *entry.backup_path);
  }
}

}  // namespace

bool is_key_project_document(std::string_view relative_path) {
  for (std::string_view key : kKeyDocuments) {
    if (relative_path == key) return true;
  }
  return false;
}

std::string staging_path_for(std::string_view target_path, std::string_view extension) {
  fs::path staging(target_path);
  // replace_extension leaves a leading dot alone (".env" has no extension)
  // and appends when there is no extension, which is the naming wanted.
  staging.replace_extension(fs::path(extension));
  return staging.string();
}

ProjectPathResult<std::optional<std::string>> write_project_file_atomic(std::string_view project_path,
                                                                        std::string_view relative_path,
                                                                        std::string_view bytes, bool force_backup) {
  ProjectFileLocks locks({project_file_lock_name(project_path, relative_path)});
  std::optional<std::string> backup_path;
  if (force_backup || is_key_project_document(relative_path)) {
    auto backup = backup_project_file(project_path, relative_path);
    if (!backup) return std::unexpected(backup.error());
    backup_path = *backup;
  }
  auto target = resolve_project_path(project_path, relative_path);
  if (!target) return std::unexpected(target.error());
  if (auto created = create_parent_folders(*target); !created) return std::unexpected(created.error());
  const std::string staging = staging_path_for(*target, "tmp-write");
  if (auto staged = stage(staging, bytes); !staged) return std::unexpected(staged.error());
  if (auto committed = commit(staging, *target); !committed) {
    remove_quietly(staging);
    return std::unexpected(committed.error());
  }
  return backup_path;
}

ProjectPathResult<void> write_project_files_batch(std::string_view project_path,
                                                  const std::vector<ProjectFileWrite>& writes) {
  if (writes.empty()) return {};
  std::vector<std::string> lock_names;
  for (const ProjectFileWrite& write : writes) {
    lock_names.push_back(project_file_lock_name(project_path, write.relative_path));
  }
  ProjectFileLocks locks(std::move(lock_names));
  const std::string stamp = core::get_unix_time_ms();
  std::vector<StagedEntry> staged;
  for (const ProjectFileWrite& write : writes) {
    auto entry = stage_batch_entry(project_path, write, stamp);
    if (!entry) return std::unexpected(entry.error());
    staged.push_back(std::move(*entry));
  }
  std::vector<StagedEntry> moved;
  for (StagedEntry& entry : staged) {
    if (auto committed = commit(entry.staging, entry.target); !committed) {
      roll_back(project_path, moved);
      remove_quietly(entry.staging);
      return std::unexpected(committed.error());
    }
    moved.push_back(entry);
  }
  return {};
}

core::Json backup_reply(const std::optional<std::string>& backup) {
  return core::Json{{"success", true}, {"backup", core::text_or_null(backup)}};
}

}  // namespace talmosk::project_host
