// Batch methods of the sidecar: queue batch preparation and the export of
// developer run traces for the corpus. Run on the server's method thread.
#pragma once

#include "backend_worker/worker_server.hpp"

namespace talmosk::batch_queue::worker {

using backend_worker::MethodCall;

// Registers this family's methods with the worker's table; called once at
// the worker's start-up, before it serves.
void register_worker_methods();


core::Result<core::Json> queue_prepare_batch(MethodCall& call, const core::Json& payload);
core::Result<core::Json> export_dev_traces_for_corpus(MethodCall& call, const core::Json& payload);

}  // namespace talmosk::batch_queue::worker
