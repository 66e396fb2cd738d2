/*
 * Routes four worker methods to the preview compiles. Each of the three preview methods takes the
 * payload's request member and hands it to the matching compile, and that compile's JSON reply
 * becomes the method's result. The graph-bundle method instead passes the whole payload on.
 * register_worker_methods ties each method name to its handler in one static table and hands that
 * table to the worker.
 */
#include "production_preview/preview_methods.hpp"

#include "production_preview/preview_compile.hpp"
#include "production_preview/production_compile_bundle.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::production_preview {
namespace {

// The payload's `request`; null when the payload has none.
core::Json preview_request_of(const core::Json& payload) { return core::copy_key(payload, "request"); }

}  // namespace

// A payload without a request member passes null, which the compile answers with its {ok: false,
// error} reply rather than a failed result.
core::Result<core::Json> worker::production_translate_preview_service(MethodCall&, const core::Json& payload) {
  return compile_translate_preview(preview_request_of(payload));
}

core::Result<core::Json> worker::production_revision_preview_service(MethodCall&, const core::Json& payload) {
  return compile_revision_preview(preview_request_of(payload));
}

core::Result<core::Json> worker::production_summary_preview_service(MethodCall&, const core::Json& payload) {
  return compile_summary_preview(preview_request_of(payload));
}

// Unlike the preview methods, nothing is unwrapped here: state, productionRequest and context are
// read by the compile straight from the payload.
core::Result<core::Json> worker::production_compile_graph_bundle_service(MethodCall&, const core::Json& payload) {
  return compile_production_graph_bundle(payload);
}

void worker::register_worker_methods() {
  // Static so the table outlives this call; each entry pairs a name from runtime::worker_methods
  // with its handler.
  static constexpr backend_worker::WorkerMethod kMethods[] = {
      {runtime::worker_methods::kProductionTranslatePreviewService, worker::production_translate_preview_service},
      {runtime::worker_methods::kProductionRevisionPreviewService, worker::production_revision_preview_service},
      {runtime::worker_methods::kProductionSummaryPreviewService, worker::production_summary_preview_service},
      {runtime::worker_methods::kProductionCompileGraphBundle, worker::production_compile_graph_bundle_service},
  };
  backend_worker::register_worker_methods(kMethods);
}

}  // namespace talmosk::production_preview
