#include "project_host/guard/path_guard.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/file_identity.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"

namespace talmosk::project_host {
namespace {

namespace fs = std::filesystem;

ProjectPathError escapes() { return {ProjectPathErrorKind::EscapesProject, {}}; }
ProjectPathError io_error_with_code(const std::error_code& error) {
  return {ProjectPathErrorKind::Io, error.message(), error.value()};
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// "C:" and the like: a drive prefix given as text.
bool has_drive_prefix(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// The syntactic rules: no NUL, no root or share or drive, no leading ".",
// no ".." anywhere; inner "." components are harmless.
bool is_plain_relative(std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return false;
  if (!relative.empty() && is_separator(relative.front())) return false;
  if (has_drive_prefix(relative)) return false;
  std::size_t start = 0;
  bool first = true;
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    const std::string_view component = relative.substr(start, end - start);
    if (component == "..") return false;
    if (component == "." && first) return false;
    if (!component.empty()) first = false;
    start = end + 1;
  }
  return true;
}

bool exists_following_links(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The path with every link and "." or ".." resolved, as the system resolves
// it (one realpath call, rather than a metadata call and a path object per
// component); an error when it does not exist.
ProjectPathResult<fs::path> canonical_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(io_error_with_code(std::error_code(errno, std::generic_category())));
  return fs::path(resolved.get());
}

// The canonical form of the path itself or, when nothing exists there, of
// its nearest existing ancestor; EscapesProject when no ancestor exists.
ProjectPathResult<fs::path> canonical_existing(const std::string& resolved) {
  if (exists_following_links(resolved)) return canonical_path(resolved);
  fs::path probe = fs::path(resolved).parent_path();
  for (;;) {
    if (exists_following_links(probe.string())) return canonical_path(probe);
    if (!probe.has_parent_path() || probe.parent_path() == probe) return std::unexpected(escapes());
    probe = probe.parent_path();
  }
}

// Component-wise prefix test on canonical paths.
bool starts_with_path(const fs::path& path, const fs::path& prefix) {
  auto it = path.begin();
  for (const auto& component : prefix) {
    if (it == path.end() || *it != component) return false;
    ++it;
  }
  return true;
}

// The refusal of a project folder path by its text alone, if any.
std::optional<ProjectPathError> project_folder_text_refusal(std::string_view project_path) {
  if (project_path.empty() || project_path.front() != '/') {
    return ProjectPathError{ProjectPathErrorKind::NotAbsolute, {}};
  }
  // The system's calls end a path at its first NUL, so a project path that
  // holds one would silently name another folder.
  if (project_path.find('\0') != std::string_view::npos) return escapes();
  return std::nullopt;
}

// The joined path when `relative_path` stays inside the folder whose
// canonical name is `project`.
ProjectPathResult<std::string> resolve_inside_folder(std::string_view project_path, const fs::path& project,
                                                     std::string_view relative_path) {
  if (!is_plain_relative(relative_path)) return std::unexpected(escapes());
  std::string resolved(project_path);
  if (resolved.back() != '/') resolved.push_back('/');
  resolved.append(relative_path);

  auto target = canonical_existing(resolved);
  if (!target) return std::unexpected(target.error());
  if (!starts_with_path(*target, project)) return std::unexpected(escapes());
  return resolved;
}

ProjectPathError guard_read_failure(int error) {
  return io_error_with_code(std::error_code(error, std::generic_category()));
}

// The open file's bytes as UTF-8 text; a folder is refused (EISDIR), not
// read as an empty file. Closes `file`.
ProjectPathResult<void> read_open_guarded_text(int file, std::string& text) {
  struct stat info {};
  std::expected<void, int> read;
  if (::fstat(file, &info) != 0) {
    read = std::unexpected(errno);
  } else if (S_ISDIR(info.st_mode)) {
    read = std::unexpected(EISDIR);
  } else {
    read = core::read_open_file_into(file, info.st_size, text);
  }
  ::close(file);
  if (!read) return std::unexpected(guard_read_failure(read.error()));
  if (!core::is_valid_utf8(text)) {
    return std::unexpected(ProjectPathError{ProjectPathErrorKind::Io, "stream did not contain valid UTF-8", 0});
  }
  return {};
}

ProjectPathResult<void> read_guarded_text(const std::string& resolved, std::string& text) {
  const int file = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return std::unexpected(guard_read_failure(errno));
  return read_open_guarded_text(file, text);
}

// Opens `relative` under the folder, the system refusing every step that
// would leave it (a "..", an absolute link, a link out) or go through a
// /proc-style magic link; -1 when refused or failed for any reason.
int open_beneath_folder(int folder, std::string_view relative) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const std::string path(relative);
  long file = 0;
  do {
    file = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
  } while (file < 0 && errno == EINTR);
  return file < 0 ? -1 : static_cast<int>(file);
}

}  // namespace

std::string display_project_path_error(const ProjectPathError& error) {
  switch (error.kind) {
    case ProjectPathErrorKind::NotAbsolute: return "project path is not absolute";
    case ProjectPathErrorKind::EscapesProject: return "relative path escapes project folder";
    case ProjectPathErrorKind::Io: return error.io_text;
  }
  return error.io_text;
}

ProjectPathResult<std::string> resolve_project_path(std::string_view project_path, std::string_view relative_path) {
  if (auto refusal = project_folder_text_refusal(project_path)) return std::unexpected(std::move(*refusal));
  if (!is_plain_relative(relative_path)) return std::unexpected(escapes());
  auto project = canonical_path(fs::path(std::string(project_path)));
  if (!project) return std::unexpected(project.error());
  return resolve_inside_folder(project_path, *project, relative_path);
}

ProjectPathResult<std::string> resolve_project_path_text(std::string_view project_path,
                                                         std::string_view relative_path) {
  auto resolved = resolve_project_path(project_path, relative_path);
  if (!resolved) return std::unexpected(resolved.error());
  std::string text;
  if (auto read = read_guarded_text(*resolved, text); !read) return std::unexpected(read.error());
  return text;
}

ProjectFolderReader::ProjectFolderReader(std::string project_path, std::string canonical_folder, int folder)
    : project_path_(std::move(project_path)), canonical_folder_(std::move(canonical_folder)), folder_(folder) {}

ProjectFolderReader::ProjectFolderReader(ProjectFolderReader&& other) noexcept
    : project_path_(std::move(other.project_path_)),
      canonical_folder_(std::move(other.canonical_folder_)),
      folder_(std::exchange(other.folder_, -1)) {}

ProjectFolderReader& ProjectFolderReader::operator=(ProjectFolderReader&& other) noexcept {
  if (this != &other) {
    if (folder_ >= 0) ::close(folder_);
    project_path_ = std::move(other.project_path_);
    canonical_folder_ = std::move(other.canonical_folder_);
    folder_ = std::exchange(other.folder_, -1);
  }
  return *this;
}

ProjectFolderReader::~ProjectFolderReader() {
  if (folder_ >= 0) ::close(folder_);
}

ProjectPathResult<ProjectFolderReader> ProjectFolderReader::open(std::string_view project_path) {
  if (auto refusal = project_folder_text_refusal(project_path)) return std::unexpected(std::move(*refusal));
  auto canonical = canonical_path(fs::path(std::string(project_path)));
  if (!canonical) return std::unexpected(canonical.error());
  // Without a descriptor every read takes the checks by name; the folder
  // itself was resolved all the same.
  const int folder = ::open(canonical->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return ProjectFolderReader(std::string(project_path), canonical->string(), folder);
}

ProjectPathResult<void> ProjectFolderReader::read_text(std::string_view relative_path, std::string& text) const {
  if (!is_plain_relative(relative_path)) return std::unexpected(escapes());
  if (folder_ >= 0) {
    const int file = open_beneath_folder(folder_, relative_path);
    if (file >= 0) return read_open_guarded_text(file, text);
  }
  // Refused by the one-step open (a link leaving the folder, even one that
  // comes back into it; a missing file; a system without the call): the
  // checks by name decide, with their own errors.
  auto resolved = resolve_inside_folder(project_path_, fs::path(canonical_folder_), relative_path);
  if (!resolved) return std::unexpected(resolved.error());
  return read_guarded_text(*resolved, text);
}

core::Result<std::string> resolve_project_path_or_text(std::string_view project_path,
                                                       std::string_view relative_path) {
  auto resolved = resolve_project_path(project_path, relative_path);
  if (!resolved) return core::fail(display_project_path_error(resolved.error()));
  return std::move(*resolved);
}

}  // namespace talmosk::project_host
