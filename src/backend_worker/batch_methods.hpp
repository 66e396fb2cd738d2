// Batch methods of the sidecar: queue batch preparation and the export of
// developer run traces for the corpus. Run on the server's method thread.
#pragma once

#include "backend_worker/worker_server.hpp"

namespace talmosk::backend_worker {

core::Result<core::Json> queue_prepare_batch(MethodCall& call, const core::Json& payload);
core::Result<core::Json> export_dev_traces_for_corpus(MethodCall& call, const core::Json& payload);

}  // namespace talmosk::backend_worker
