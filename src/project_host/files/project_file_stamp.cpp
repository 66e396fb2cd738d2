/*
 * Opens a project file through the path guard, records the time just before opening and the fstat
 * identity of the opened descriptor, and reads the text from that same descriptor, so the stamp
 * describes the bytes read. A missing file or project folder becomes a missing stamp rather than
 * an error. stamp_vouches decides from the stamp and the read's start time whether the stamp may
 * stand for the file's contents, and project_file_stamp_now stats the path afresh for comparison.
 */
#include "project_host/files/project_file_stamp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/unicode.hpp"
#include "project_host/guard/path_guard.hpp"

namespace talmosk::project_host {
namespace {

bool is_missing(int error) { return error == ENOENT || error == ENOTDIR; }

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

ProjectFileStamp stamp_of(const struct stat& info) {
  return ProjectFileStamp{core::file_identity_of(info), S_ISREG(info.st_mode)};
}

}  // namespace

bool stamp_vouches(const ProjectFileStamp& stamp, core::SystemTime read_started) {
  if (!stamp.identity) return true;
  if (!stamp.regular) return false;
  // The limit is read_started minus three seconds in nanoseconds: with a read begun at 100 s, a
  // file modified at 96.9 s vouches and one modified at 97.5 s does not.
  const std::int64_t limit =
      std::chrono::duration_cast<std::chrono::nanoseconds>((read_started - kStampSettleTime).time_since_epoch())
          .count();
  return stamp.identity->modified_ns < limit && stamp.identity->changed_ns < limit;
}

core::Result<StampedProjectFile> StampedProjectFile::open(std::string_view project_path,
                                                          std::string_view relative_path) {
  StampedProjectFile file;
  auto resolved = resolve_project_path(project_path, relative_path);
  if (!resolved) {
    const ProjectPathError& error = resolved.error();
    // Only an I/O error meaning not found (ENOENT or ENOTDIR) counts as missing; every other guard
    // refusal fails.
    if (error.kind == ProjectPathErrorKind::Io && is_missing(error.io_errno)) {
      file.read_started_ = core::now();
      return file;
    }
    return core::fail(display_project_path_error(error));
  }
  file.resolved_path_ = std::move(*resolved);
  file.read_started_ = core::now();
  file.fd_ = ::open(file.resolved_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd_ < 0) {
    if (is_missing(errno)) return file;
    return core::fail(errno_text(errno));
  }
  struct stat info {};
  if (::fstat(file.fd_, &info) != 0) return core::fail(errno_text(errno));
  if (S_ISDIR(info.st_mode)) return core::fail(errno_text(EISDIR));
  file.stamp_ = stamp_of(info);
  // Passed to read_open_file_bytes together with the descriptor in read_text.
  file.size_ = static_cast<std::int64_t>(info.st_size);
  return file;
}

// Leaves -1 in the moved-from object so that only one destructor closes the descriptor.
StampedProjectFile::StampedProjectFile(StampedProjectFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      stamp_(std::move(other.stamp_)),
      read_started_(other.read_started_),
      resolved_path_(std::move(other.resolved_path_)) {}

StampedProjectFile& StampedProjectFile::operator=(StampedProjectFile&& other) noexcept {
  if (this != &other) {
    // Closes the descriptor this object already owns before it takes the other's.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    stamp_ = std::move(other.stamp_);
    read_started_ = other.read_started_;
    resolved_path_ = std::move(other.resolved_path_);
  }
  return *this;
}

StampedProjectFile::~StampedProjectFile() {
  if (fd_ >= 0) ::close(fd_);
}

core::Result<std::string> StampedProjectFile::read_text() {
  if (fd_ < 0) return std::string();
  auto bytes = core::read_open_file_bytes(fd_, size_);
  if (!bytes) return core::fail(errno_text(bytes.error()));
  if (!core::is_valid_utf8(*bytes)) return core::fail("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

std::optional<ProjectFileStamp> project_file_stamp_now(std::string_view project_path, std::string_view relative_path) {
  auto resolved = resolve_project_path(project_path, relative_path);
  if (!resolved) {
    const ProjectPathError& error = resolved.error();
    if (error.kind == ProjectPathErrorKind::Io && is_missing(error.io_errno)) return ProjectFileStamp{};
    return std::nullopt;
  }
  struct stat info {};
  // Uses stat on the path without opening it, so the stamp is of whatever file is there now.
  if (::stat(resolved->c_str(), &info) != 0) {
    if (is_missing(errno)) return ProjectFileStamp{};
    return std::nullopt;
  }
  return stamp_of(info);
}

}  // namespace talmosk::project_host
