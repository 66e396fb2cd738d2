// The file-system operations of the project write layer that tests replace.
//
// Writes into a project folder rename a staging file over its target; that
// rename is the one step whose failure must leave every file as it was, so it
// goes through this seam and a test can make it fail on demand. So does the
// hard link that backs a file up just before it is replaced, whose refusal
// (another file system, one without links) must fall back to a copy, and the
// removal of a file a batch drops, which a test can cut short.
// Production code always runs on the real file system.
//
// The active seam is process-wide, held behind an atomic pointer. Swapping it
// is meant for tests and is not synchronised with writes already running.
#pragma once

#include <string>
#include <system_error>

namespace talmosk::project_host {

class ProjectFileSeam {
 public:
  virtual ~ProjectFileSeam() = default;
  // Renames `from` over `to`, replacing an existing `to`. Answers the
  // operating system's error, or an empty error code on success.
  virtual std::error_code rename(const std::string& from, const std::string& to) const = 0;
  // Gives the file at `from` the second name `to` (which must not exist),
  // not following a link at `from`. The real file system's unless replaced.
  virtual std::error_code link(const std::string& from, const std::string& to) const;
  // Removes the file at `path` (a link itself, never what it points to). The
  // real file system's unless replaced.
  virtual std::error_code remove(const std::string& path) const;
};

// The seam in force: the real file system unless a ScopedProjectFileSeam is
// alive.
const ProjectFileSeam& active_project_file_seam();

// Installs `seam` for its own lifetime; the previous seam comes back when it
// ends. `seam` must outlive this object.
class ScopedProjectFileSeam {
 public:
  explicit ScopedProjectFileSeam(const ProjectFileSeam& seam);
  ~ScopedProjectFileSeam();
  ScopedProjectFileSeam(const ScopedProjectFileSeam&) = delete;
  ScopedProjectFileSeam& operator=(const ScopedProjectFileSeam&) = delete;

 private:
  const ProjectFileSeam* previous_;
};

}  // namespace talmosk::project_host
