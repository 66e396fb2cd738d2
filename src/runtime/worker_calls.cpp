/*
 * Wraps worker calls for task code: a main-slot call run on the blocking pool, cache invalidation
 * that bumps the in-process read-scope revision and then tells the main worker and, while enabled,
 * the read-only one, and a start-up ping that only logs a failure.
 */
#include "runtime/worker_calls.hpp"

#include <utility>

#include "core/log.hpp"
#include "core/unicode.hpp"
#include "runtime/blocking_tasks.hpp"
#include "runtime/read_scope_revision.hpp"
#include "runtime/worker_bridge.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::runtime {
namespace {

using core::Json;

constexpr std::string_view kBumpCacheMethod = worker_methods::kBumpProjectReadScopeCache;

Json invalidation_payload(std::string_view trimmed_path) { return Json{{"projectPath", std::string(trimmed_path)}}; }

}  // namespace

core::Result<Json> call_backend_worker_async(std::string_view method, Json payload) {
  // The lambda owns copies of the method and payload, not the caller's views.
  return run_blocking_task([method = std::string(method), payload = std::move(payload)] {
    return call_backend_worker(method, payload);
  });
}

void invalidate_project_read_caches(std::string_view project_path) {
  const std::string_view trimmed = core::trim_white_space(project_path);
  if (trimmed.empty()) return;
  bump_project_read_scope_revision(trimmed);
  // The bump method is not among the four read-only methods, so call_backend_worker routes it to
  // the main slot.
  const Json payload = invalidation_payload(trimmed);
  (void)call_backend_worker_async(std::string(kBumpCacheMethod), payload);
  // The read-only slot is called directly and never registers the control handle.
  if (!is_readonly_worker_enabled()) return;
  (void)run_blocking_task(
      [payload] { return call_worker_slot(WorkerSlotId::Readonly, kBumpCacheMethod, payload, false); });
}

void invalidate_project_read_caches_blocking(std::string_view project_path) {
  const std::string_view trimmed = core::trim_white_space(project_path);
  if (trimmed.empty()) return;
  bump_project_read_scope_revision(trimmed);
  const Json payload = invalidation_payload(trimmed);
  (void)call_backend_worker(kBumpCacheMethod, payload);
  if (!is_readonly_worker_enabled()) return;
  (void)call_worker_slot(WorkerSlotId::Readonly, kBumpCacheMethod, payload, false);
}

void spawn_invalidate_project_read_caches(std::string_view project_path) {
  const std::string_view trimmed = core::trim_white_space(project_path);
  if (trimmed.empty()) return;
  // The path is copied because the detached task may run after the caller's text is gone.
  spawn_task([path = std::string(trimmed)] { invalidate_project_read_caches(path); });
}

void ping_backend_worker_at_startup() {
  auto answer = call_backend_worker_async(worker_methods::kPing, Json::object());
  if (!answer) core::log_plain_line("Tal Mosk backend worker not ready at startup: " + answer.error());
}

}  // namespace talmosk::runtime
