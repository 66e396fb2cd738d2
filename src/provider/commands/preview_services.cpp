/*
 * Runs a prompt preview in three steps: the page's request is completed by build_preview_request,
 * its settings have their secrets stripped, and it is sent to the named back-end worker method.
 * The worker's ok-envelope reply is then unwrapped. A failure at any step is returned as that
 * step's error text.
 */
#include "provider/commands/preview_services.hpp"

#include <string>
#include <utility>

#include "platform/settings_secrets.hpp"
#include "provider/dispatch/preview_request.hpp"
#include "provider/wire/envelopes.hpp"
#include "runtime/worker_calls.hpp"

namespace talmosk::provider {

core::Json strip_preview_secrets(core::Json prepared) {
  core::Json* request = prepared.is_object() ? &prepared["request"] : nullptr;
  // A payload that is not an object, or whose "request" is not an object, passes through
  // unchanged; settings are replaced only when they are an object.
  if (request == nullptr || !request->is_object()) return prepared;
  if (auto settings = request->find("settings"); settings != request->end() && settings->is_object()) {
    *settings = platform::strip_settings_secrets(std::move(*settings));
  }
  return prepared;
}

core::Result<core::Json> run_preview_service(std::string_view method, core::Json request) {
  auto prepared = build_preview_request(std::move(request));
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto reply = runtime::call_backend_worker_async(method, strip_preview_secrets(std::move(*prepared)));
  if (!reply) return std::unexpected(std::move(reply.error()));
  return unwrap_ok_envelope(std::move(*reply));
}

}  // namespace talmosk::provider
