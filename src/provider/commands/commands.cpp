/*
 * Thin bodies that hand each provider command to the code that does the work. The probe and
 * model-list reads turn their envelope documents into a result through unwrap_ok_envelope or
 * unwrap_success_envelope. The three previews differ only in the worker method name they pass to
 * run_preview_service.
 */
#include "provider/commands/commands.hpp"

#include "provider/commands/local_server_check.hpp"
#include "provider/commands/preview_services.hpp"
#include "provider/commands/provider_probe.hpp"
#include "provider/wire/envelopes.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::provider {

core::Result<core::Json> probe_provider_quotas(const core::Json& settings) {
  // The probe document uses the ok envelope ("ok", "detail"), while the model and server reads
  // below use the success envelope.
  return unwrap_ok_envelope(probe_provider_apis(settings));
}

core::Result<core::Json> ai_get_available_models(const core::Json& settings) {
  return unwrap_success_envelope(read_available_models(settings));
}

core::Result<core::Json> ai_check_server(const std::string& host, std::uint16_t port) {
  return unwrap_success_envelope(check_local_server(host, port));
}

core::Result<core::Json> ai_preview(const core::Json& request) {
  return run_preview_service(runtime::worker_methods::kProductionTranslatePreviewService, request);
}

core::Result<core::Json> ai_revision_preview(const core::Json& request) {
  return run_preview_service(runtime::worker_methods::kProductionRevisionPreviewService, request);
}

core::Result<core::Json> ai_summary_preview(const core::Json& request) {
  return run_preview_service(runtime::worker_methods::kProductionSummaryPreviewService, request);
}

}  // namespace talmosk::provider
