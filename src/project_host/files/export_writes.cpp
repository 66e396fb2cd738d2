/*
 * Writes export files through a freshly created staging file held under flock, which is then
 * renamed over the target. It also removes staging and older temporary files that interrupted
 * exports left behind. create_held_staging names, creates and locks the staging file.
 * write_export_file_from fills it, renames it through the project file seam, and on failure
 * unlinks it while still holding the lock. sweep_export_leftovers matches names and passes each
 * candidate to remove_staging_unless_held. sweep_before_export sweeps the project's export folder
 * and a chosen target folder, never the same folder twice.
 */
#include "project_host/files/export_writes.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/files.hpp"
#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "project_host/files/export_folder.hpp"
#include "project_host/files/project_file_seam.hpp"
#include "project_host/files/project_write_support.hpp"

namespace talmosk::project_host {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kStagingEnd = ".tmp-write";
// With ".tmp-write" at 10 bytes, the stem may be at most 255 - 1 - 16 - 10 = 228 bytes.
constexpr std::size_t kStagingIdDigits = 16;
// Room in a file name (255 bytes) for ".<id>.tmp-write" after the target's name.
constexpr std::size_t kMaxStagingStem = 255 - 1 - kStagingIdDigits - kStagingEnd.size();

// Reads errno at the moment of the call, so it must come right after the failing system call.
std::error_code export_errno() { return {errno, std::system_category()}; }

bool is_hex_digits(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool is_alnum_ascii(std::string_view text) {
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::string random_id() {
  // 8 random bytes give 16 lowercase hex digits, the form is_export_staging_name expects.
  std::array<unsigned char, kStagingIdDigits / 2> bytes{};
  core::secure_random_bytes(bytes.data(), bytes.size());
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string id;
  for (const unsigned char byte : bytes) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0x0F];
  }
  return id;
}

// A staging file of its own beside `target`, created afresh and locked.
struct HeldStaging {
  std::string path;
  int fd = -1;
};

core::Result<HeldStaging> create_held_staging(const fs::path& target) {
  const std::string name = target.filename().string();
  const fs::path folder = target.parent_path();
  // The target's name is cut on a character boundary so the staging name fits in 255 bytes.
  const std::string stem(core::prefix_bytes_on_boundary(name, kMaxStagingStem));
  // Three tries: a name already taken or a file swept away before its lock each leads to a fresh
  // id.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string path = (folder / (stem + "." + random_id() + std::string(kStagingEnd))).string();
    // O_EXCL and O_NOFOLLOW mean an existing file or link at the name is never opened.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return core::fail(export_errno().message());
    // A sweep may take the file between its creation and the lock; a file
    // found unlinked under the lock is given up for another.
    struct stat info {};
    // A link count of zero means a sweep unlinked the file before the lock was taken.
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &info) != 0 || info.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    return HeldStaging{path, fd};
  }
  return core::fail("The export's staging file could not be created.");
}

bool is_older_temporary(std::string_view name) {
  constexpr std::string_view kOlderStaging = ".tmp-export";
  if (name.size() > kOlderStaging.size() && name.ends_with(kOlderStaging)) return true;
  // The archive writer's `<name>.<extension>.XXXXXX`.
  constexpr std::size_t kRandomPart = 6;
  // For example, "book.epub.a1B2c3" has a dot before six ASCII letters or digits, and "book.epub"
  // ends in ".epub".
  if (name.size() <= kRandomPart + 1 || name[name.size() - kRandomPart - 1] != '.') return false;
  if (!is_alnum_ascii(name.substr(name.size() - kRandomPart))) return false;
  const std::string_view archive = name.substr(0, name.size() - kRandomPart - 1);
  for (const std::string_view extension : {".epub", ".docx", ".fpub", ".zip"}) {
    if (archive.size() > extension.size() && archive.ends_with(extension)) return true;
  }
  return false;
}

// True for the names of export staging files: `<name>.<16 hex>.tmp-write`.
bool is_export_staging_name(std::string_view file_name) {
  // The tail is 1 + 16 + 10 = 27 bytes; "ch1.txt.0123456789abcdef.tmp-write" matches, while
  // uppercase hex or a bare tail does not.
  const std::size_t tail = 1 + kStagingIdDigits + kStagingEnd.size();
  if (file_name.size() <= tail || !file_name.ends_with(kStagingEnd)) return false;
  const std::string_view id = file_name.substr(file_name.size() - tail);
  return id.front() == '.' && is_hex_digits(id.substr(1, kStagingIdDigits));
}

}  // namespace

core::Result<void> write_export_file_from(const fs::path& target, const ExportFileFill& fill) {
  auto staging = create_held_staging(target);
  if (!staging) return core::fail(staging.error());
  // Not flushed: an export is made again from the project at will, and a
  // site of a thousand pages would wait for two thousand flushes. The rename
  // still puts each file in place whole.
  std::error_code error = fill(staging->fd);
  // The rename runs only when the fill succeeded; either error is reported as its system text.
  if (!error) error = active_project_file_seam().rename(staging->path, target.string());
  core::Result<void> done;
  if (error) done = core::fail(error.message());
  // Removed while still held, so no sweep sees it free first.
  if (!done) (void)::unlink(staging->path.c_str());
  ::close(staging->fd);
  return done;
}

core::Result<void> write_export_file(const fs::path& target, std::string_view bytes) {
  return write_export_file_from(
      target, [bytes](int fd) { return core::write_all_to_fd(fd, bytes) ? std::error_code() : export_errno(); });
}

core::Result<std::string> read_export_file(const fs::path& file) {
  auto bytes = read_regular_file(file.string(), /*follow_link=*/false);
  if (!bytes) return core::fail(display_project_path_error(bytes.error()));
  return std::move(*bytes);
}

std::size_t sweep_export_leftovers(const fs::path& folder, ExportLeftovers which) {
  std::size_t swept = 0;
  std::error_code error;
  // A read error ends the walk with what has been swept so far.
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    const bool older = which == ExportLeftovers::WithOlderTemporaries && is_older_temporary(name);
    if (!older && !is_export_staging_name(name)) continue;
    std::error_code kind_error;
    // Judged without following a link; folders are never removed.
    if (fs::is_directory(it->symlink_status(kind_error))) continue;
    // Counts only the files actually removed; held ones stay.
    if (remove_staging_unless_held(it->path().string())) ++swept;
  }
  return swept;
}

void sweep_before_export(std::string_view project_path, const fs::path& target_folder) {
  std::error_code error;
  fs::path exports;
  if (auto resolved = resolve_project_path(project_path, kProjectExportFolder);
      resolved && fs::is_directory(*resolved, error)) {
    exports = *resolved;
    (void)sweep_export_leftovers(exports, ExportLeftovers::WithOlderTemporaries);
  }
  if (target_folder.empty()) return;
  // Skips a second sweep of the same folder; if equivalent fails, the target is swept with staging
  // files only.
  if (!exports.empty() && fs::equivalent(exports, target_folder, error)) return;
  (void)sweep_export_leftovers(target_folder, ExportLeftovers::StagingOnly);
}

}  // namespace talmosk::project_host
