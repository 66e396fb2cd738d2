#include "project_host/files/project_batch_journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <unordered_set>

#include "core/json.hpp"
#include "core/uuid.hpp"
#include "project_host/files/export_writes.hpp"
#include "project_host/files/project_file_locks.hpp"
#include "project_host/files/project_write_support.hpp"

namespace talmosk::project_host {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kJournalFolder = ".tal-mosk/batches";
constexpr std::string_view kJournalSuffix = ".json";
constexpr std::string_view kReadySuffix = ".ready";
constexpr std::string_view kProjectDataFolder = ".tal-mosk";
constexpr std::string_view kWriteSuffix = ".tmp-write";
constexpr std::string_view kBatchInfix = ".tmp-batch-";

struct LiveRegistry {
  std::mutex mutex;
  std::unordered_multiset<std::string> paths;
};

LiveRegistry& live_registry() {
  static LiveRegistry registry;
  return registry;
}

std::string normal_path(const fs::path& path) { return path.lexically_normal().string(); }

bool is_live_in_this_process(const std::string& normal) {
  LiveRegistry& registry = live_registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.paths.contains(normal);
}

std::string ready_path_of(const std::string& journal_path) {
  return journal_path.substr(0, journal_path.size() - kJournalSuffix.size()) + std::string(kReadySuffix);
}

bool is_batch_staging_name(std::string_view name) {
  const auto infix = name.rfind(kBatchInfix);
  if (infix == std::string_view::npos || infix == 0) return false;
  const std::string_view digits = name.substr(infix + kBatchInfix.size());
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// What a journal names. A journal written before batches removed files has
// no `removals`, and reads as removing none.
struct JournalContents {
  std::vector<JournalEntry> entries;
  std::vector<std::string> removals;
};

std::string journal_text(const std::vector<JournalEntry>& entries, const std::vector<std::string>& removals) {
  core::Json list = core::Json::array();
  for (const JournalEntry& entry : entries) list.push_back({{"staging", entry.staging}, {"target", entry.target}});
  core::Json journal{{"entries", std::move(list)}};
  if (!removals.empty()) journal["removals"] = removals;
  return core::to_compact_json(journal);
}

// The contents of a journal, or nothing when it cannot be read as one.
std::optional<JournalContents> read_journal(int fd) {
  std::string text;
  char buffer[8192];
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  auto parsed = core::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const core::Json* list = core::find_key(*parsed, "entries");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  JournalContents contents;
  for (const core::Json& item : *list) {
    auto staging = core::string_at(item, "staging");
    auto target = core::string_at(item, "target");
    if (!staging || !target) return std::nullopt;
    contents.entries.push_back({std::move(*staging), std::move(*target)});
  }
  if (const core::Json* removals = core::find_key(*parsed, "removals"); removals != nullptr) {
    if (!removals->is_array()) return std::nullopt;
    for (const core::Json& item : *removals) {
      if (!item.is_string()) return std::nullopt;
      contents.removals.push_back(item.get<std::string>());
    }
  }
  return contents;
}

// A journal entry's two paths through the guard; nothing when either is
// refused or the staging path is not a batch staging name, so a planted
// journal can move nothing but staging files within the project.
struct ResolvedEntry {
  std::string staging;
  std::string target;
};

std::optional<ResolvedEntry> resolve_entry(std::string_view project_path, const JournalEntry& entry) {
  if (!is_batch_staging_name(fs::path(entry.staging).filename().string())) return std::nullopt;
  auto staging = resolve_project_path(project_path, entry.staging);
  auto target = resolve_project_path(project_path, entry.target);
  if (!staging || !target) return std::nullopt;
  return ResolvedEntry{std::move(*staging), std::move(*target)};
}

bool is_regular_entry(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void unlink_quietly(const std::string& path) { (void)::unlink(path.c_str()); }

// Renames every staged file still present over its target, then removes
// what the batch removes. Answers false when a rename failed, so the journal
// stays for the next recovery (and the removals wait for it).
bool roll_forward(std::string_view project_path, const JournalContents& journal) {
  std::vector<std::string> lock_names;
  for (const JournalEntry& entry : journal.entries) {
    lock_names.push_back(project_file_lock_name(project_path, entry.target));
  }
  for (const std::string& removal : journal.removals) {
    lock_names.push_back(project_file_lock_name(project_path, removal));
  }
  ProjectFileLocks locks(std::move(lock_names));
  bool complete = true;
  for (const JournalEntry& entry : journal.entries) {
    const auto resolved = resolve_entry(project_path, entry);
    if (!resolved || !is_regular_entry(resolved->staging)) continue;
    if (!commit_staged(resolved->staging, resolved->target)) complete = false;
  }
  if (!complete) return false;
  for (const std::string& removal : journal.removals) (void)remove_batch_file_unlocked(project_path, removal);
  return true;
}

void discard_staged(std::string_view project_path, const std::vector<JournalEntry>& entries) {
  for (const JournalEntry& entry : entries) {
    if (const auto resolved = resolve_entry(project_path, entry)) unlink_quietly(resolved->staging);
  }
}

enum class JournalState { Held, Completed, Discarded, Kept };

// Takes one journal: a held one adds its staging files to `held`; a
// journal nobody holds is completed or discarded and removed.
JournalState take_journal(std::string_view project_path, const std::string& journal_path,
                          std::unordered_set<std::string>& held) {
  const int fd = ::open(journal_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return JournalState::Kept;
  const auto entries = read_journal(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (entries) {
      for (const JournalEntry& entry : entries->entries) {
        if (auto resolved = resolve_entry(project_path, entry)) held.insert(normal_path(resolved->staging));
      }
    }
    ::close(fd);
    return JournalState::Held;
  }
  struct stat info {};
  // Finished (unlinked) by its batch between our open and our lock.
  if (::fstat(fd, &info) != 0 || info.st_nlink == 0) {
    ::close(fd);
    return JournalState::Kept;
  }
  // Read again under the lock: the batch may have written it in between.
  const auto locked_entries = read_journal(fd);
  const std::string ready = ready_path_of(journal_path);
  JournalState state = JournalState::Discarded;
  if (locked_entries && is_regular_entry(ready)) {
    state = roll_forward(project_path, *locked_entries) ? JournalState::Completed : JournalState::Kept;
  } else if (locked_entries) {
    discard_staged(project_path, locked_entries->entries);
  }
  if (state != JournalState::Kept) {
    unlink_quietly(ready);
    unlink_quietly(journal_path);
    sync_parent_folder(journal_path);
  }
  ::close(fd);
  return state;
}

// Removes the staging file unless a held journal names it or a write of this
// process uses it; true when it went.
bool sweep_staging_file(const fs::path& path, const std::unordered_set<std::string>& held) {
  const std::string normal = normal_path(path);
  if (held.contains(normal) || is_live_in_this_process(normal)) return false;
  return remove_staging_unless_held(path.string());
}

// The staging files left in the data folder's swept folders, which hold no
// backups or journals (the recursive sweep stays out of the data folder).
std::size_t sweep_data_folders(const std::string& project_path, const std::unordered_set<std::string>& held) {
  std::size_t swept = 0;
  for (const std::string_view relative : {kWorldExtractionKeepFolder}) {
    auto folder = resolve_project_path(project_path, relative);
    if (!folder) continue;
    std::error_code error;
    for (fs::directory_iterator it(*folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
      std::error_code kind_error;
      if (!is_staging_file_name(it->path().filename().string())) continue;
      if (!fs::is_regular_file(it->symlink_status(kind_error))) continue;
      if (sweep_staging_file(it->path(), held)) ++swept;
    }
  }
  return swept;
}

std::size_t sweep_staging_files(const std::string& project_path, const std::unordered_set<std::string>& held) {
  std::size_t swept = sweep_data_folders(project_path, held);
  std::error_code error;
  fs::recursive_directory_iterator it(project_path, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    // Only a name that matters is worth asking the system what it names: a
    // book has thousands of entries, and folders are never swept.
    const bool data_folder = it.depth() == 0 && name == kProjectDataFolder;
    if (!data_folder && !is_staging_file_name(name)) continue;
    std::error_code kind_error;
    if (fs::is_directory(it->symlink_status(kind_error))) {
      if (data_folder) it.disable_recursion_pending();
      continue;
    }
    if (!is_staging_file_name(name)) continue;
    if (sweep_staging_file(path, held)) ++swept;
  }
  return swept;
}

}  // namespace

bool is_staging_file_name(std::string_view file_name) {
  if (file_name.size() > kWriteSuffix.size() && file_name.ends_with(kWriteSuffix)) return true;
  return is_batch_staging_name(file_name);
}

BatchJournal::BatchJournal(std::string journal_path, int fd) : journal_path_(std::move(journal_path)), fd_(fd) {}

BatchJournal::BatchJournal(BatchJournal&& other) noexcept
    : journal_path_(std::move(other.journal_path_)), fd_(std::exchange(other.fd_, -1)) {}

BatchJournal::~BatchJournal() {
  if (fd_ >= 0) ::close(fd_);
}

ProjectPathResult<BatchJournal> BatchJournal::begin(std::string_view project_path,
                                                    std::vector<JournalEntry> entries,
                                                    const std::vector<std::string>& removals) {
  auto folder = resolve_project_path(project_path, kJournalFolder);
  if (!folder) return std::unexpected(folder.error());
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return std::unexpected(io_error(error));
  const std::string text = journal_text(entries, removals);
  // A recovery can take and remove a journal between its creation and our
  // lock (it is empty then); a journal found unlinked under our lock is
  // given up for a fresh one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string path = (fs::path(*folder) / (core::new_uuid_v4() + std::string(kJournalSuffix))).string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(io_error(std::error_code(errno, std::system_category())));
    struct stat info {};
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &info) != 0 || info.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    if (auto written = write_all_synced(fd, text)) {
      unlink_quietly(path);
      ::close(fd);
      return std::unexpected(io_error(written));
    }
    sync_parent_folder(path);
    return BatchJournal(path, fd);
  }
  return std::unexpected(io_error_text("The batch journal could not be created."));
}

ProjectPathResult<void> BatchJournal::mark_ready() {
  const std::string ready = ready_path_of(journal_path_);
  if (auto created = create_fresh_file(ready, ""); !created) return std::unexpected(created.error());
  sync_parent_folder(ready);
  return {};
}

void BatchJournal::finish() {
  if (fd_ < 0) return;
  unlink_quietly(ready_path_of(journal_path_));
  unlink_quietly(journal_path_);
  ::close(fd_);
  fd_ = -1;
}

ProjectPathResult<RecoveryOutcome> recover_interrupted_writes(std::string_view project_path, StagingSweep sweep) {
  RecoveryOutcome outcome;
  if (project_path.empty() || project_path.front() != '/') {
    return std::unexpected(ProjectPathError{ProjectPathErrorKind::NotAbsolute, {}});
  }
  std::unordered_set<std::string> held;
  const std::string lexical_folder = (fs::path(project_path) / kJournalFolder).string();
  struct stat folder_info {};
  const bool has_journals = ::lstat(lexical_folder.c_str(), &folder_info) == 0;
  if (has_journals) {
    auto folder = resolve_project_path(project_path, kJournalFolder);
    if (!folder) return std::unexpected(folder.error());
    std::vector<std::string> journals;
    std::error_code error;
    for (fs::directory_iterator it(*folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.size() > kJournalSuffix.size() && name.ends_with(kJournalSuffix)) journals.push_back(it->path());
    }
    if (error) return std::unexpected(io_error(error));
    for (const std::string& journal : journals) {
      switch (take_journal(project_path, journal, held)) {
        case JournalState::Completed: ++outcome.batches_completed; break;
        case JournalState::Discarded: ++outcome.batches_discarded; break;
        case JournalState::Held:
        case JournalState::Kept: break;
      }
    }
  }
  const bool found_any = outcome.batches_completed + outcome.batches_discarded > 0;
  if (sweep == StagingSweep::Always || found_any) {
    auto project = resolve_project_path(project_path, "");
    if (!project) return std::unexpected(project.error());
    outcome.staging_files_swept = sweep_staging_files(*project, held);
  }
  // The archive temporaries older studios left in the export folder, which no staging name matches.
  if (sweep == StagingSweep::Always) sweep_before_export(project_path, fs::path());
  return outcome;
}

LiveStagingFile::LiveStagingFile(std::string path) : path_(normal_path(path)) {
  LiveRegistry& registry = live_registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.paths.insert(path_);
}

LiveStagingFile::LiveStagingFile(LiveStagingFile&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

LiveStagingFile::~LiveStagingFile() {
  if (path_.empty()) return;
  LiveRegistry& registry = live_registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (auto it = registry.paths.find(path_); it != registry.paths.end()) registry.paths.erase(it);
}

}  // namespace talmosk::project_host
