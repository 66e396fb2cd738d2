/*
 * Handlers for two sidecar batch methods; each ignores its MethodCall and forwards the request
 * payload unchanged.
 */
#include "backend_worker/batch_methods.hpp"

#include "backend_worker/dev_trace_corpus.hpp"
#include "backend_worker/queue_batch_preparation.hpp"

namespace talmosk::backend_worker {

// The helper's result or error text is answered as is.
core::Result<core::Json> queue_prepare_batch(MethodCall& /*call*/, const core::Json& payload) {
  return prepare_queue_batch(payload);
}

core::Result<core::Json> export_dev_traces_for_corpus(MethodCall& /*call*/, const core::Json& payload) {
  return export_dev_trace_corpus(payload);
}

}  // namespace talmosk::backend_worker
