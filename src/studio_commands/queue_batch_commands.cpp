/*
 * Sends the page's payload unread to the worker. A worker failure is returned unchanged, and a
 * reply is answered only after unwrap_success_envelope has checked its success flag.
 */
#include "studio_commands/queue_batch_commands.hpp"

#include "provider/envelopes.hpp"
#include "runtime/worker_calls.hpp"

namespace talmosk::studio_commands {

core::Result<core::Json> queue_prepare_batch(core::Json payload) {
  auto result = runtime::call_backend_worker_async("queue_prepare_batch", std::move(payload));
  if (!result) return result;
  return provider::unwrap_success_envelope(std::move(*result));
}

}  // namespace talmosk::studio_commands
