/*
 * Binds the two batch-family worker methods to their names in the worker's method table. Each
 * handler ignores its MethodCall and hands the payload straight to the preparation or trace export
 * function.
 */
#include "batch_queue/batch_methods.hpp"

#include "batch_queue/commands.hpp"
#include "telemetry/dev_trace_corpus.hpp"
#include "batch_queue/queue_batch_preparation.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::batch_queue {

using backend_worker::MethodCall;

core::Result<core::Json> worker::queue_prepare_batch(MethodCall& /*call*/, const core::Json& payload) {
  // A payload that cannot be prepared still comes back as a successful result holding {"success":
  // false, "error"}, not as a failure.
  return prepare_queue_batch(payload);
}

core::Result<core::Json> worker::export_dev_traces_for_corpus(MethodCall& /*call*/, const core::Json& payload) {
  return telemetry::export_dev_trace_corpus(payload);
}

void worker::register_worker_methods() {
  // Each row pairs a name from runtime::worker_methods with its handler, so a new method needs
  // both a row here and a declaration in the header.
  static constexpr backend_worker::WorkerMethod kMethods[] = {
      {runtime::worker_methods::kQueuePrepareBatch, worker::queue_prepare_batch},
      {runtime::worker_methods::kExportDevTracesForCorpus, worker::export_dev_traces_for_corpus},
  };
  backend_worker::register_worker_methods(kMethods);
}

}  // namespace talmosk::batch_queue
