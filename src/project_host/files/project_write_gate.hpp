// Admission of project writes while the studio stops.
//
// Once the exit closes the gate, a write that has not begun is refused with
// "The studio is shutting down." and touches nothing, while a write that was
// admitted before runs to its end: the exit waits for those, so that what it
// answers for a command still running is never belied by a write landing
// after it. A write is admitted when it begins; an update of a project
// document begins when it holds the document's lock, so an update already
// reading and merging when the stop comes completes, and updates queued on
// the lock behind it are refused.
//
// Admissions nest on one thread: a write made under an admitted update is
// part of it and is never refused. The gate is process-wide; every function
// is safe to call from any thread.
#pragma once

#include <chrono>
#include <string_view>

#include "core/result.hpp"

namespace talmosk::project_host {

// Held for the length of one write, and ended on the thread that was
// admitted (the nesting is counted per thread). Movable, not copyable; an
// empty one (moved from) holds nothing.
class ProjectWriteAdmission {
 public:
  ProjectWriteAdmission(ProjectWriteAdmission&& other) noexcept;
  ProjectWriteAdmission& operator=(ProjectWriteAdmission&&) = delete;
  ProjectWriteAdmission(const ProjectWriteAdmission&) = delete;
  ProjectWriteAdmission& operator=(const ProjectWriteAdmission&) = delete;
  ~ProjectWriteAdmission();

 private:
  friend core::Result<ProjectWriteAdmission> admit_project_write();
  ProjectWriteAdmission() = default;
  bool held_ = false;
};

// Admits one write, or answers "The studio is shutting down." once the gate
// is closed (unless this thread already holds an admission).
core::Result<ProjectWriteAdmission> admit_project_write();

// Closes the gate: no write begins from now on. Idempotent.
void close_project_writes();

// True once close_project_writes() was called (and not reopened).
bool project_writes_closed();

// Waits until no admitted write is left, or until `limit` has passed. True
// when none is left.
bool wait_for_project_writes(std::chrono::milliseconds limit);

// Opens the gate again. For tests that run an exit and go on in the same
// process; the studio never reopens it.
void reopen_project_writes();

}  // namespace talmosk::project_host
