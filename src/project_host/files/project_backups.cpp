#include "project_host/files/project_backups.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/unicode.hpp"
#include "platform/settings_secrets.hpp"
#include "project_host/files/project_file_locks.hpp"
#include "project_host/files/project_file_seam.hpp"
#include "project_host/files/project_write_gate.hpp"
#include "project_host/files/project_write_support.hpp"

namespace talmosk::project_host {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kBackupSuffix = ".bak";

constexpr std::string_view kBackupFolderRelative = ".tal-mosk/backups";
constexpr std::string_view kSettingsDocument = "settings.json";

bool is_existing_regular_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

// The backup folder is a project path like any other: a `.tal-mosk` or
// `backups` that is a link leading out of the project is refused, so no
// backup is written, listed, pruned or restored outside the project.
ProjectPathResult<fs::path> guarded_backup_folder(std::string_view project_path) {
  auto folder = resolve_project_path(project_path, kBackupFolderRelative);
  if (!folder) return std::unexpected(folder.error());
  return fs::path(*folder);
}

// A backup of settings.json never keeps a plaintext key: whatever road
// replaces the file, its backup holds the document without its secret
// fields. Text that is not JSON cannot be told apart from any other broken
// file and is kept as the user's copy.
std::string settings_backup_bytes(std::string bytes) {
  auto parsed = core::parse_json(bytes);
  if (!parsed) return bytes;
  core::Json stripped = platform::strip_settings_secrets(*parsed);
  if (stripped == *parsed) return bytes;
  return core::to_pretty_json(stripped);
}

// True when `path` begins, component by component, with `prefix`.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto it = path.begin();
  for (const fs::path& part : prefix) {
    if (part.empty()) continue;  // a trailing separator of the prefix
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

// The backup path relative to the project folder, so the guard can check it:
// a backup path that climbs out with ".." or through a link is refused.
ProjectPathResult<void> guard_backup_path(std::string_view project_path, const fs::path& backup) {
  const fs::path backup_folder = project_backup_folder(project_path);
  if (!starts_with_components(backup, backup_folder)) {
    return std::unexpected(ProjectPathError{ProjectPathErrorKind::EscapesProject, {}});
  }
  const fs::path inside = backup.lexically_relative(fs::path(project_path));
  if (inside.empty()) return std::unexpected(ProjectPathError{ProjectPathErrorKind::EscapesProject, {}});
  auto guarded = resolve_project_path(project_path, inside.generic_string());
  if (!guarded) return std::unexpected(guarded.error());
  return {};
}

// `<backup folder>/<key>-<now>.bak`, the folder created.
ProjectPathResult<fs::path> new_backup_path(std::string_view project_path, std::string_view relative_path) {
  auto folder = guarded_backup_folder(project_path);
  if (!folder) return std::unexpected(folder.error());
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return std::unexpected(io_error(error));
  return *folder / (backup_key(relative_path) + "-" + core::get_unix_time_ms() + ".bak");
}

// Writes the backup of the file at `source` as a file of its own, flushed.
ProjectPathResult<void> copy_into_backup(const std::string& source, const fs::path& backup,
                                         std::string_view relative_path) {
  if (relative_path == kSettingsDocument) {
    auto bytes = read_regular_file(source, /*follow_link=*/true);
    if (!bytes) return std::unexpected(bytes.error());
    return create_fresh_file(backup.string(), settings_backup_bytes(std::move(*bytes)));
  }
  // Any other document is backed up byte for byte, copied without passing
  // through this process (a World Bible runs to megabytes).
  return copy_to_fresh_file(source, backup.string());
}

// Gives the file at `source` the backup's name, when it is a regular file
// whose only name is `source`: a link at `source` would be linked itself, and
// a file with another name could later be changed in place through that name,
// and its backup with it. A backup name taken in the same millisecond is
// replaced. False when no link was made (nothing is left at `backup` then);
// the caller copies instead.
bool link_into_backup(const std::string& source, const std::string& backup) {
  struct stat file {};
  if (::lstat(source.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_nlink != 1) return false;
  std::error_code error = active_project_file_seam().link(source, backup);
  if (error.value() == EEXIST && ::unlink(backup.c_str()) == 0) error = active_project_file_seam().link(source, backup);
  if (error) return false;
  // The file may have been swapped between the look and the link: the new
  // name must be the very file that was looked at.
  struct stat linked {};
  if (::lstat(backup.c_str(), &linked) == 0 && linked.st_dev == file.st_dev && linked.st_ino == file.st_ino) {
    return true;
  }
  (void)::unlink(backup.c_str());
  return false;
}

}  // namespace

ProjectPathError io_error(const std::error_code& error) {
  return {ProjectPathErrorKind::Io, error.message(), error.value()};
}

ProjectPathError io_error_text(std::string message) { return {ProjectPathErrorKind::Io, std::move(message)}; }

std::string project_backup_folder(std::string_view project_path) {
  return (fs::path(project_path) / ".tal-mosk" / "backups").string();
}

std::string backup_key(std::string_view relative_path) {
  std::string key(relative_path);
  std::replace(key.begin(), key.end(), '/', '_');
  return key;
}

ProjectPathResult<std::optional<std::string>> backup_project_file(std::string_view project_path,
                                                                  std::string_view relative_path) {
  auto source = resolve_project_path(project_path, relative_path);
  if (!source) return std::unexpected(source.error());
  if (!is_existing_regular_file(*source)) return std::optional<std::string>{};
  auto backup = new_backup_path(project_path, relative_path);
  if (!backup) return std::unexpected(backup.error());
  if (auto copied = copy_into_backup(*source, *backup, relative_path); !copied) {
    return std::unexpected(copied.error());
  }
  (void)prune_project_backup_files(project_path, kKeptBackupsPerFile);
  return std::optional<std::string>(backup->string());
}

ProjectPathResult<std::optional<ReplaceBackup>> take_replace_backup(std::string_view project_path,
                                                                   std::string_view relative_path) {
  auto source = resolve_project_path(project_path, relative_path);
  if (!source) return std::unexpected(source.error());
  if (!is_existing_regular_file(*source)) return std::optional<ReplaceBackup>{};
  auto backup = new_backup_path(project_path, relative_path);
  if (!backup) return std::unexpected(backup.error());
  ReplaceBackup taken{backup->string(), false};
  if (relative_path != kSettingsDocument) taken.linked = link_into_backup(*source, taken.path);
  if (!taken.linked) {
    if (auto copied = copy_into_backup(*source, *backup, relative_path); !copied) {
      return std::unexpected(copied.error());
    }
  }
  // The backup's name reaches the disk before the rename that follows can:
  // after a crash the old content is never left without a name.
  sync_parent_folder(taken.path);
  return std::optional<ReplaceBackup>(std::move(taken));
}

void drop_replace_backup(const ReplaceBackup& backup, const std::string& target) {
  if (!backup.linked) return;
  struct stat kept {};
  struct stat live {};
  if (::lstat(backup.path.c_str(), &kept) != 0 || ::lstat(target.c_str(), &live) != 0) return;
  // Only while it is still a second name of the live file: a rename that
  // reported a failure but happened left the old content under this name
  // alone.
  if (kept.st_dev == live.st_dev && kept.st_ino == live.st_ino) (void)::unlink(backup.path.c_str());
}

ProjectPathResult<std::vector<ProjectBackupFile>> list_project_backup_files(std::string_view project_path) {
  // A project folder that is missing or not absolute has no backups to list;
  // a backup folder that leads out of the project is refused.
  if (auto guarded = guarded_backup_folder(project_path);
      !guarded && guarded.error().kind == ProjectPathErrorKind::EscapesProject) {
    return std::unexpected(guarded.error());
  }
  const fs::path folder = project_backup_folder(project_path);
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::vector<ProjectBackupFile>{};
  std::vector<ProjectBackupFile> files;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::string name = core::path_text(it->path().filename());
    if (!name.ends_with(kBackupSuffix)) continue;
    files.push_back({std::move(name), core::path_text(it->path())});
  }
  if (error) return std::unexpected(io_error(error));
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name > b.name; });
  return files;
}

ProjectPathResult<std::uint64_t> prune_project_backup_files(std::string_view project_path,
                                                            std::uint64_t max_per_file) {
  if (max_per_file == 0) return std::uint64_t{0};
  auto listed = list_project_backup_files(project_path);
  if (!listed) return std::unexpected(listed.error());
  // The listing is newest first, so each key's first max_per_file stay.
  std::map<std::string, std::uint64_t> seen_per_key;
  std::uint64_t deleted = 0;
  for (const ProjectBackupFile& file : *listed) {
    const auto key = parse_backup_file_name(file.name);
    if (!key) continue;
    if (++seen_per_key[*key] <= max_per_file) continue;
    std::error_code error;
    if (fs::remove(file.path, error) && !error) ++deleted;
  }
  return deleted;
}

std::optional<std::string> parse_backup_file_name(std::string_view file_name) {
  if (!file_name.ends_with(kBackupSuffix)) return std::nullopt;
  const std::string_view stem = file_name.substr(0, file_name.size() - kBackupSuffix.size());
  const auto dash = stem.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return std::string(stem.substr(0, dash));
}

std::optional<std::string> backup_key_to_relative_path(std::string_view file_name) {
  auto key = parse_backup_file_name(file_name);
  if (!key) return std::nullopt;
  std::replace(key->begin(), key->end(), '_', '/');
  return key;
}

ProjectPathResult<std::string> restore_latest_project_backup(std::string_view project_path,
                                                             std::string_view relative_path) {
  auto listed = list_project_backup_files(project_path);
  if (!listed) return std::unexpected(listed.error());
  // The exact key, not a name prefix: "world" must not pick up the backups
  // of "world-bible.json".
  const std::string key = backup_key(relative_path);
  const auto newest = std::find_if(listed->begin(), listed->end(), [&](const ProjectBackupFile& file) {
    return parse_backup_file_name(file.name) == key;
  });
  if (newest == listed->end()) {
    return std::unexpected(io_error_text("No backup found for " + std::string(relative_path)));
  }
  ProjectFileLocks locks({project_file_lock_name(project_path, relative_path)});
  if (auto restored = restore_backup_file_unlocked(project_path, relative_path, newest->path); !restored) {
    return std::unexpected(restored.error());
  }
  return newest->name;
}

ProjectPathResult<std::string> restore_backup_file_unlocked(std::string_view project_path,
                                                            std::string_view relative_path,
                                                            std::string_view backup_path) {
  auto admitted = admit_project_write();
  if (!admitted) return std::unexpected(io_error_text(admitted.error()));
  const fs::path backup(backup_path);
  if (auto guarded = guard_backup_path(project_path, backup); !guarded) return std::unexpected(guarded.error());
  // The backup is read without following a link at its own name, and the
  // target is replaced by a staged write, so neither end of a restore can be
  // turned into a read or a write outside the project.
  auto bytes = read_regular_file(backup.string(), /*follow_link=*/false);
  if (!bytes && bytes.error().io_errno != ELOOP) {
    return std::unexpected(io_error_text("Backup file not found: " + std::string(backup_path)));
  }
  if (!bytes) return std::unexpected(bytes.error());
  auto target = resolve_project_path(project_path, relative_path);
  if (!target) return std::unexpected(target.error());
  if (auto replaced = replace_file_unlocked(*target, *bytes); !replaced) return std::unexpected(replaced.error());
  const fs::path name = backup.filename();
  return name.empty() ? std::string(backup_path) : core::path_text(name);
}

ProjectPathResult<std::string> restore_backup_file(std::string_view project_path, std::string_view relative_path,
                                                   std::string_view backup_path) {
  ProjectFileLocks locks({project_file_lock_name(project_path, relative_path)});
  return restore_backup_file_unlocked(project_path, relative_path, backup_path);
}

}  // namespace talmosk::project_host
