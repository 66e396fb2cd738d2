/*
 * Counts admitted writes and a closed flag in one process-wide gate under a mutex.
 * admit_project_write raises the count and hands back an admission whose destructor lowers it,
 * waking waiters at zero. A thread-local count lets a thread already holding an admission pass a
 * closed gate. The exit closes the gate, then waits for the count to drain.
 */
#include "project_host/files/project_write_gate.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "core/shutting_down.hpp"

namespace talmosk::project_host {
namespace {

struct WriteGate {
  std::mutex mutex;
  std::condition_variable drained;
  std::size_t admitted = 0;
  bool closed = false;
};

// Never destroyed: a write still running when the process ends must find it.
WriteGate& write_gate() {
  // Leaked on purpose, so no static destructor runs before a late write's admission ends.
  static auto* gate = new WriteGate;
  return *gate;
}

// The admissions this thread holds: a nested write is part of the outer one.
thread_local std::size_t held_here = 0;

}  // namespace

ProjectWriteAdmission::ProjectWriteAdmission(ProjectWriteAdmission&& other) noexcept : held_(other.held_) {
  // The moved-from admission no longer lowers the count, so each admission is released once.
  other.held_ = false;
}

ProjectWriteAdmission::~ProjectWriteAdmission() {
  if (!held_) return;
  // Lowered on the destroying thread, which must be the admitted one for the per-thread nesting to
  // stay right.
  --held_here;
  WriteGate& gate = write_gate();
  std::lock_guard lock(gate.mutex);
  if (--gate.admitted == 0) gate.drained.notify_all();
}

core::Result<ProjectWriteAdmission> admit_project_write() {
  WriteGate& gate = write_gate();
  {
    std::lock_guard lock(gate.mutex);
    // The closed check and the increment share one lock, so a close cannot slip between them.
    if (gate.closed && held_here == 0) return core::fail(std::string(core::kShuttingDownText));
    ++gate.admitted;
  }
  ++held_here;
  ProjectWriteAdmission admission;
  admission.held_ = true;
  return admission;
}

void close_project_writes() {
  WriteGate& gate = write_gate();
  std::lock_guard lock(gate.mutex);
  gate.closed = true;
}

bool project_writes_closed() {
  WriteGate& gate = write_gate();
  std::lock_guard lock(gate.mutex);
  return gate.closed;
}

bool wait_for_project_writes(std::chrono::milliseconds limit) {
  WriteGate& gate = write_gate();
  std::unique_lock lock(gate.mutex);
  // The predicate is checked before waiting, so a drained gate answers true at once, and spurious
  // wakeups are absorbed.
  return gate.drained.wait_for(lock, limit, [&gate] { return gate.admitted == 0; });
}

void reopen_project_writes() {
  WriteGate& gate = write_gate();
  std::lock_guard lock(gate.mutex);
  gate.closed = false;
}

}  // namespace talmosk::project_host
