// Worker calls for task code: the worker call run as blocking work, the
// invalidation of a project's read caches (in process and in both workers),
// and the readiness check at start-up.
//
// Tasks of this runtime are threads of the task pool (blocking_tasks.hpp);
// the "asynchronous" functions here hand the worker call to the blocking pool
// and wait for it there, so a worker that is slow or silent occupies a
// blocking thread, never a task thread. None of them holds a lock of its own.
// Every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::runtime {

// call_backend_worker run as blocking work: its answer unchanged, or
// "Background task failed: ..." when the work did not complete.
core::Result<core::Json> call_backend_worker_async(std::string_view method, core::Json payload);

// Tells the process and both workers that the project's files changed: with
// the path trimmed of Unicode white space (a blank path does nothing), bumps
// the in-process read-scope revision, then sends
// `bump_project_read_scope_cache` {"projectPath": <trimmed>} to the main
// worker and, while the read-only worker is enabled, to the read-only worker
// after it. Every failure is dropped silently. Runs the worker calls on the
// blocking pool and waits for them.
void invalidate_project_read_caches(std::string_view project_path);

// The same on the calling thread, for blocking code that must know the
// workers have been told before it goes on.
void invalidate_project_read_caches_blocking(std::string_view project_path);

// Starts invalidate_project_read_caches as a detached task and returns at
// once (nothing at all for a blank path). Nobody learns its outcome.
void spawn_invalidate_project_read_caches(std::string_view project_path);

// Calls `ping` on the main worker (starting it). On failure writes
// "Tal Mosk backend worker not ready at startup: <error>" to standard error;
// nothing else happens either way. Meant to be started as a detached task
// (spawn_task) by the application's start-up.
void ping_backend_worker_at_startup();

}  // namespace talmosk::runtime
