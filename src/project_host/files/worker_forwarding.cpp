/*
 * Sends a method to the back-end worker and, on success only, drops the project's read caches here
 * and in the workers before answering raw or enveloped.
 */
#include "project_host/files/worker_forwarding.hpp"

#include "project_host/files/project_read_cache.hpp"
#include "runtime/worker_calls.hpp"

namespace talmosk::project_host {

core::Result<core::Json> forward_project_worker_method(std::string_view method, core::Json params,
                                                       std::string_view project_path, WorkerReply reply) {
  core::Result<core::Json> result = runtime::call_backend_worker_async(std::string(method), std::move(params));
  if (!result) return result;
  // The in-process cache is dropped before the workers' caches, and both before the reply is
  // built.
  project_host::invalidate_project_read_cache(project_path);
  runtime::invalidate_project_read_caches(project_path);
  if (reply == WorkerReply::kRaw) return result;
  return core::Json{{"success", true}, {"result", std::move(*result)}};
}

}  // namespace talmosk::project_host
