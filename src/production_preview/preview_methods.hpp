// The preview methods of the back-end worker: each takes {"request": ...}
// and answers the compiled preview of that request; and the chapter
// production compile. Run on the server's
// method thread; they call nothing back on the host.
#pragma once

#include "backend_worker/worker_server.hpp"

namespace talmosk::production_preview::worker {

using backend_worker::MethodCall;

// Registers this family's methods with the worker's table; called once at
// the worker's start-up, before it serves.
void register_worker_methods();

core::Result<core::Json> production_translate_preview_service(MethodCall& call, const core::Json& payload);
core::Result<core::Json> production_revision_preview_service(MethodCall& call, const core::Json& payload);
core::Result<core::Json> production_summary_preview_service(MethodCall& call, const core::Json& payload);
// The production compile: the payload is the compile request itself
// ({state, productionRequest?, context?}).
core::Result<core::Json> production_compile_graph_bundle_service(MethodCall& call, const core::Json& payload);

}  // namespace talmosk::production_preview::worker
