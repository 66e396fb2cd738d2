// The project path guard: the one gate through which every file access inside
// a project passes.
//
// A project file is named by the project folder's absolute path and a path
// relative to it. resolve_project_path joins the two and refuses any relative
// path that could reach outside the project folder, syntactically (".." or a
// root, drive or share prefix, a NUL byte) or through a link inside the
// project that points elsewhere. A project folder path holding a NUL byte is
// refused like such a relative path. A file that does not exist yet is accepted
// when the deepest existing folder above it lies inside the project.
//
// On Linux a project folder is absolute when it starts with "/"; Windows-style
// paths given as text ("C:\Books") are not absolute here. Both "/" and "\"
// separate components of the relative path for the checks, so a "..\" cannot
// slip through; the relative path is joined unchanged.
//
// Pure functions: no state, safe from any thread. The guard only reads
// metadata and canonical names; it never writes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talmosk::project_host {

enum class ProjectPathErrorKind {
  NotAbsolute,     // "project path is not absolute"
  EscapesProject,  // "relative path escapes project folder"
  Io,              // a file-system check failed: its own text
};

struct ProjectPathError {
  ProjectPathErrorKind kind;
  std::string io_text;    // only for Io
  int io_errno = 0;       // only for Io: the system error number, 0 when none applies
};

template <class T>
using ProjectPathResult = std::expected<T, ProjectPathError>;

// The error's text, as commands report it.
std::string display_project_path_error(const ProjectPathError& error);

// The project folder joined with the relative path ("/" added unless the
// folder already ends with one), after the checks above. The empty relative
// path names the project folder itself (with a trailing "/").
ProjectPathResult<std::string> resolve_project_path(std::string_view project_path, std::string_view relative_path);

// The whole guarded file as UTF-8 text. Open and read failures, a folder
// ("Is a directory") and text that is not valid UTF-8 are Io errors
// ("stream did not contain valid UTF-8").
ProjectPathResult<std::string> resolve_project_path_text(std::string_view project_path,
                                                         std::string_view relative_path);

// Many guarded reads in one project folder (every body of a book): the
// checks, texts and errors of resolve_project_path_text, with the folder
// itself opened and resolved once rather than at every file. A file whose
// path stays inside the folder without leaving it through a link is opened
// by the system in one step that refuses any escape (nothing can be swapped
// between the check and the open); any other path takes the checks of
// resolve_project_path, against the folder's name resolved at open().
// Owns a descriptor of the folder; movable, not copyable. read_text only
// reads the reader's state, so several threads may read through one reader
// at once.
class ProjectFolderReader {
 public:
  // Fails as resolve_project_path fails for the folder itself.
  static ProjectPathResult<ProjectFolderReader> open(std::string_view project_path);

  ProjectFolderReader(ProjectFolderReader&& other) noexcept;
  ProjectFolderReader& operator=(ProjectFolderReader&& other) noexcept;
  ProjectFolderReader(const ProjectFolderReader&) = delete;
  ProjectFolderReader& operator=(const ProjectFolderReader&) = delete;
  ~ProjectFolderReader();

  // The guarded file's bytes into `text` (its old bytes replaced, its
  // capacity kept for the next file): what resolve_project_path_text answers
  // for the same paths, its errors included. `text` holds no meaning after
  // an error.
  ProjectPathResult<void> read_text(std::string_view relative_path, std::string& text) const;

 private:
  ProjectFolderReader(std::string project_path, std::string canonical_folder, int folder);
  std::string project_path_;
  std::string canonical_folder_;
  int folder_ = -1;
};

// resolve_project_path with the error already rendered as text.
core::Result<std::string> resolve_project_path_or_text(std::string_view project_path,
                                                       std::string_view relative_path);

}  // namespace talmosk::project_host
