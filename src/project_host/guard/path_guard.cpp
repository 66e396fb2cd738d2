#include "project_host/guard/path_guard.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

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
  if (project_path.empty() || project_path.front() != '/') {
    return std::unexpected(ProjectPathError{ProjectPathErrorKind::NotAbsolute, {}});
  }
  // The system's calls end a path at its first NUL, so a project path that
  // holds one would silently name another folder.
  if (project_path.find('\0') != std::string_view::npos) return std::unexpected(escapes());
  if (!is_plain_relative(relative_path)) return std::unexpected(escapes());

  auto project = canonical_path(fs::path(std::string(project_path)));
  if (!project) return std::unexpected(project.error());

  std::string resolved(project_path);
  if (resolved.back() != '/') resolved.push_back('/');
  resolved.append(relative_path);

  auto target = canonical_existing(resolved);
  if (!target) return std::unexpected(target.error());
  if (!starts_with_path(*target, *project)) return std::unexpected(escapes());
  return resolved;
}

ProjectPathResult<std::string> resolve_project_path_text(std::string_view project_path,
                                                         std::string_view relative_path) {
  auto resolved = resolve_project_path(project_path, relative_path);
  if (!resolved) return std::unexpected(resolved.error());
  // A folder is refused (EISDIR), not read as an empty file.
  auto content = core::read_file_bytes(*resolved);
  if (!content) return std::unexpected(io_error_with_code(std::error_code(content.error(), std::generic_category())));
  std::string text = std::move(*content);
  if (!core::is_valid_utf8(text)) {
    return std::unexpected(ProjectPathError{ProjectPathErrorKind::Io, "stream did not contain valid UTF-8", 0});
  }
  return text;
}

core::Result<std::string> resolve_project_path_or_text(std::string_view project_path,
                                                       std::string_view relative_path) {
  auto resolved = resolve_project_path(project_path, relative_path);
  if (!resolved) return core::fail(display_project_path_error(resolved.error()));
  return std::move(*resolved);
}

}  // namespace talmosk::project_host
