#include "project_host/files/project_writes.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "core/clock.hpp"
#include "core/file_identity.hpp"
#include "core/files.hpp"
#include "project_host/files/project_backups.hpp"
#include "project_host/files/project_batch_journal.hpp"
#include "project_host/files/project_document_snapshots.hpp"
#include "project_host/files/project_file_locks.hpp"
#include "project_host/files/project_file_seam.hpp"
#include "project_host/files/project_write_gate.hpp"
#include "project_host/files/project_write_support.hpp"

namespace talmosk::project_host {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 4> kKeyDocuments = {"outline.json", "style-bible.json", "world-bible.json",
                                                           "settings.json"};

std::error_code last_error() { return {errno, std::system_category()}; }

// Opens `path` as a new file, never through a link and never into a file
// that exists: an entry left there is unlinked (the link, not its target)
// and the create is tried once more. Answers -1 with errno set on failure.
int open_fresh(const std::string& path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, 0666);
  if (fd >= 0 || errno != EEXIST) return fd;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  return ::open(path.c_str(), kFlags, 0666);
}

// Writes `bytes` to a fresh file at `path` and flushes them to the disk, so
// a rename that follows can never expose a file whose bytes are still only
// in the page cache. A file it created but could not write whole is removed:
// it holds nothing anybody asked for.
std::error_code write_durably(const std::string& path, std::string_view bytes) {
  const int fd = open_fresh(path);
  if (fd < 0) return last_error();
  std::error_code error = write_all_synced(fd, bytes);
  if (::close(fd) != 0 && !error) error = last_error();
  if (error) (void)::unlink(path.c_str());
  return error;
}

// Writes all of `bytes` to `fd`.
std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return last_error();
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Copies what is left of `from` into `to`, inside the kernel where the file
// system allows it (no trip of the bytes through this process), else through
// a buffer from where the copy stands. `expected` is the source's size: a
// file system that answers an empty copy for a file that is not empty is
// read the ordinary way.
std::error_code copy_file_bytes(int from, int to, off_t expected) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  off_t copied = 0;
  while (true) {
    const ssize_t step = ::copy_file_range(from, nullptr, to, nullptr, kChunk, 0);
    if (step > 0) {
      copied += step;
      continue;
    }
    if (step == 0 && (copied > 0 || expected == 0)) return {};
    if (step < 0 && errno == EINTR) continue;
    if (step < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return last_error();
    break;
  }
  std::string buffer(kChunk, '\0');
  while (true) {
    const ssize_t read = ::read(from, buffer.data(), buffer.size());
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return last_error();
    if (read == 0) return {};
    if (auto error = write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(read)))) return error;
  }
}

// copy_to_fresh_file's work: the error of the first step that failed.
std::error_code copy_durably(const std::string& source, const std::string& path) {
  const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return last_error();
  struct stat info {};
  std::error_code error;
  if (::fstat(from, &info) != 0) error = last_error();
  else if (S_ISDIR(info.st_mode)) error = std::error_code(EISDIR, std::system_category());
  else if (!S_ISREG(info.st_mode)) error = std::error_code(EINVAL, std::system_category());
  if (error) {
    ::close(from);
    return error;
  }
  const int to = open_fresh(path);
  if (to < 0) {
    error = last_error();
    ::close(from);
    return error;
  }
  error = copy_file_bytes(from, to, info.st_size);
  if (!error && ::fsync(to) != 0) error = last_error();
  if (::close(to) != 0 && !error) error = last_error();
  ::close(from);
  if (error) (void)::unlink(path.c_str());
  return error;
}

ProjectPathResult<void> create_parent_folders(const std::string& target) {
  const fs::path parent = fs::path(target).parent_path();
  if (parent.empty()) return {};
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return std::unexpected(io_error(error));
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

// However a batch ends, no document kept from one of its targets outlives
// it (project_document_snapshots.hpp).
class StagedSnapshotsDrop {
 public:
  explicit StagedSnapshotsDrop(const std::vector<StagedEntry>& staged) : staged_(staged) {}
  StagedSnapshotsDrop(const StagedSnapshotsDrop&) = delete;
  StagedSnapshotsDrop& operator=(const StagedSnapshotsDrop&) = delete;
  ~StagedSnapshotsDrop() {
    for (const StagedEntry& entry : staged_) drop_project_json_snapshot(entry.target);
  }

 private:
  const std::vector<StagedEntry>& staged_;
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
  if (auto staged = create_fresh_file(entry.staging, write.bytes); !staged) return std::unexpected(staged.error());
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

std::error_code write_all_synced(int fd, std::string_view bytes) {
  if (auto error = write_all(fd, bytes)) return error;
  if (::fsync(fd) != 0) return last_error();
  return {};
}

// After a rename the folder entry itself must reach the disk too. Some file
// systems cannot sync a folder; the file's bytes are already safe then.
void sync_parent_folder(const std::string& path) {
  const std::string folder = fs::path(path).parent_path().string();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

bool remove_staging_unless_held(const std::string& path) {
  // A link or a file that cannot be opened holds no lock: its entry goes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  // A locking write's staging name is never made again, so the entry is
  // still the file whose lock was taken.
  const bool removed = ::unlink(path.c_str()) == 0;
  if (fd >= 0) ::close(fd);
  return removed;
}

ProjectPathResult<void> commit_staged(const std::string& staging, const std::string& target) {
  if (auto error = active_project_file_seam().rename(staging, target)) return std::unexpected(io_error(error));
  sync_parent_folder(target);
  return {};
}

ProjectPathResult<void> create_fresh_file(const std::string& path, std::string_view bytes) {
  if (auto error = write_durably(path, bytes)) return std::unexpected(io_error(error));
  return {};
}

ProjectPathResult<void> copy_to_fresh_file(const std::string& source, const std::string& path) {
  if (auto error = copy_durably(source, path)) return std::unexpected(io_error(error));
  return {};
}

ProjectPathResult<std::string> read_regular_file(const std::string& path, bool follow_link) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::unexpected(io_error(last_error()));
  std::string bytes;
  std::error_code error;
  struct stat info {};
  if (::fstat(fd, &info) != 0) error = last_error();
  else if (S_ISDIR(info.st_mode)) error = std::error_code(EISDIR, std::system_category());
  else if (!S_ISREG(info.st_mode)) error = std::error_code(EINVAL, std::system_category());
  if (!error) {
    auto content = core::read_open_file_bytes(fd, info.st_size);
    if (content) bytes = std::move(*content);
    else error = std::error_code(content.error(), std::system_category());
  }
  ::close(fd);
  if (error) return std::unexpected(io_error(error));
  return bytes;
}

ProjectPathResult<void> replace_file_unlocked(const std::string& target, std::string_view bytes,
                                              const std::function<ProjectPathResult<void>()>& before_rename) {
  const std::string staging = staging_path_for(target, "tmp-write");
  const LiveStagingFile live(staging);
  if (auto staged = create_fresh_file(staging, bytes); !staged) return std::unexpected(staged.error());
  if (before_rename) {
    if (auto ready = before_rename(); !ready) {
      remove_quietly(staging);
      return std::unexpected(ready.error());
    }
  }
  if (auto committed = commit_staged(staging, target); !committed) {
    remove_quietly(staging);
    return std::unexpected(committed.error());
  }
  return {};
}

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
  auto admitted = admit_project_write();
  if (!admitted) return std::unexpected(io_error_text(admitted.error()));
  (void)recover_interrupted_writes(project_path, StagingSweep::AfterRecovery);
  ProjectFileLocks locks({project_file_lock_name(project_path, relative_path)});
  auto target = resolve_project_path(project_path, relative_path);
  if (!target) return std::unexpected(target.error());
  if (auto created = create_parent_folders(*target); !created) return std::unexpected(created.error());
  // The new bytes are on the disk before the backup is taken, so the backup
  // is taken right before the rename: a backup that links the old file is
  // its second name only for that moment.
  std::optional<ReplaceBackup> backup;
  auto replaced = replace_file_unlocked(*target, bytes, [&]() -> ProjectPathResult<void> {
    if (!force_backup && !is_key_project_document(relative_path)) return {};
    auto taken = take_replace_backup(project_path, relative_path);
    if (!taken) return std::unexpected(taken.error());
    backup = std::move(*taken);
    return {};
  });
  if (!replaced && backup) drop_replace_backup(*backup, *target);
  if (backup) (void)prune_project_backup_files(project_path, kKeptBackupsPerFile);
  drop_project_json_snapshot(*target);
  if (!replaced) return std::unexpected(replaced.error());
  if (!backup) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(backup->path));
}

bool remove_batch_file_unlocked(std::string_view project_path, std::string_view relative_path) {
  if (!relative_path.starts_with(kRemovableFilesFolder)) return false;
  auto target = resolve_project_path(project_path, relative_path);
  if (!target || !core::is_regular_file_path(*target)) return false;
  auto backup = backup_project_file(project_path, relative_path);
  if (!backup || !backup->has_value()) return false;
  if (active_project_file_seam().remove(*target)) return false;
  sync_parent_folder(*target);
  const std::string_view inside = relative_path.substr(kRemovableFilesFolder.size());
  if (inside.find('/') != std::string_view::npos) {
    std::error_code error;
    const fs::path folder = fs::path(*target).parent_path();
    if (fs::is_empty(folder, error)) fs::remove(folder, error);
  }
  return true;
}

ProjectPathResult<std::size_t> write_and_remove_project_files(std::string_view project_path,
                                                              const std::vector<ProjectFileWrite>& writes,
                                                              const std::vector<std::string>& removals) {
  if (writes.empty() && removals.empty()) return 0;
  auto admitted = admit_project_write();
  if (!admitted) return std::unexpected(io_error_text(admitted.error()));
  // A batch that a killed process left behind is completed first, so this
  // one never builds on a mix of old and new files.
  (void)recover_interrupted_writes(project_path, StagingSweep::AfterRecovery);
  std::vector<std::string> lock_names;
  for (const ProjectFileWrite& write : writes) {
    lock_names.push_back(project_file_lock_name(project_path, write.relative_path));
  }
  for (const std::string& removal : removals) lock_names.push_back(project_file_lock_name(project_path, removal));
  ProjectFileLocks locks(std::move(lock_names));
  const std::string stamp = core::get_unix_time_ms();
  // One file is replaced by one rename and needs no journal; removals need
  // one, as they come after the renames and a kill between would leave the
  // files of a dropped chapter for good.
  std::optional<BatchJournal> journal;
  if (writes.size() > 1 || !removals.empty()) {
    std::vector<JournalEntry> entries;
    for (const ProjectFileWrite& write : writes) {
      entries.push_back({staging_path_for(write.relative_path, "tmp-batch-" + stamp), write.relative_path});
    }
    auto begun = BatchJournal::begin(project_path, std::move(entries), removals);
    if (!begun) return std::unexpected(begun.error());
    journal.emplace(std::move(*begun));
  }
  // A failed batch leaves nothing staged behind.
  const auto give_up = [&](const std::vector<StagedEntry>& left, const ProjectPathError& error) {
    for (const StagedEntry& entry : left) remove_quietly(entry.staging);
    if (journal) journal->finish();
    return std::unexpected(error);
  };
  std::vector<StagedEntry> staged;
  const StagedSnapshotsDrop dropped(staged);
  std::vector<LiveStagingFile> live;
  for (const ProjectFileWrite& write : writes) {
    live.emplace_back((fs::path(project_path) / staging_path_for(write.relative_path, "tmp-batch-" + stamp)).string());
    auto entry = stage_batch_entry(project_path, write, stamp);
    if (!entry) return give_up(staged, entry.error());
    staged.push_back(std::move(*entry));
  }
  if (journal) {
    if (auto ready = journal->mark_ready(); !ready) return give_up(staged, ready.error());
  }
  std::vector<StagedEntry> moved;
  for (std::size_t index = 0; index < staged.size(); ++index) {
    if (auto committed = commit_staged(staged[index].staging, staged[index].target); !committed) {
      roll_back(project_path, moved);
      return give_up({staged.begin() + static_cast<std::ptrdiff_t>(index), staged.end()}, committed.error());
    }
    moved.push_back(staged[index]);
  }
  std::size_t removed = 0;
  for (const std::string& removal : removals) {
    if (remove_batch_file_unlocked(project_path, removal)) ++removed;
  }
  if (journal) journal->finish();
  return removed;
}

ProjectPathResult<void> write_project_files_batch(std::string_view project_path,
                                                  const std::vector<ProjectFileWrite>& writes) {
  auto written = write_and_remove_project_files(project_path, writes, {});
  if (!written) return std::unexpected(written.error());
  return {};
}

core::Json backup_reply(const std::optional<std::string>& backup) {
  return core::Json{{"success", true}, {"backup", core::text_or_null(backup)}};
}

}  // namespace talmosk::project_host
