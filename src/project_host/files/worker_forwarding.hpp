// The one road of the commands that hand a project's chapter or proposal work
// to the back-end worker by method name.
//
// The host never looks inside the worker's result: a failed call is the
// command's error text unchanged; a successful one (whatever its own `ok`
// says) first drops the project's read caches, in process and in the workers,
// and then answers the result either as it came or wrapped in the success
// envelope {"success": true, "result": ...}. Call from a task thread (the
// worker exchange runs on the blocking pool); holds no lock of its own.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::project_host {

enum class WorkerReply {
  kRaw,              // the worker's result itself
  kSuccessEnvelope,  // {"success": true, "result": <worker's result>}
};

// Sends `method` with `params` to the main worker. On success invalidates the
// read caches of `project_path` (used exactly as given: the in-process cache
// by the untrimmed text, the read-scope bump trimmed) and waits for that to
// finish before answering.
core::Result<core::Json> forward_project_worker_method(std::string_view method, core::Json params,
                                                       std::string_view project_path, WorkerReply reply);

}  // namespace talmosk::project_host
