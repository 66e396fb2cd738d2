// The studio command that has the back-end worker prepare a batch's queue
// jobs. The host forwards the front end's payload unread and checks only the
// worker's success envelope; the front end stores the jobs afterwards. Call
// from a task thread (the worker exchange runs on the blocking pool). No
// state, no lock, no write.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::studio_commands {

// Sends `payload` (any JSON value, null included) as the params of the worker
// method `queue_prepare_batch`. Answers the worker's result whole when its
// `success` is true; otherwise its `error`, else `detail`, else "Request
// failed."; "Invalid studio IPC envelope: success flag missing." when the
// flag is absent or not a boolean; a worker failure's text unchanged.
core::Result<core::Json> queue_prepare_batch(core::Json payload);

}  // namespace talmosk::studio_commands
