/*
 * Forwards the front end's batch preparation payload to the back-end worker and unwraps its
 * success envelope; a failed call returns before any unwrapping.
 */
#include "batch_queue/commands.hpp"

#include "provider/wire/envelopes.hpp"
#include "runtime/worker_calls.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::batch_queue {

core::Result<core::Json> queue_prepare_batch(core::Json payload) {
  auto result = runtime::call_backend_worker_async(runtime::worker_methods::kQueuePrepareBatch, std::move(payload));
  if (!result) return result;
  return provider::unwrap_success_envelope(std::move(*result));
}

}  // namespace talmosk::batch_queue
