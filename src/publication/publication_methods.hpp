// The publication methods of the back-end worker: the folder export, the
// package build and the calls to the admin service (admin_client.hpp). Run
// on the server's method thread; they call nothing back on the host.
#pragma once

#include "backend_worker/worker_server.hpp"

namespace talmosk::publication::worker {

using backend_worker::MethodCall;

// Registers this family's methods with the worker's table; called once at
// the worker's start-up, before it serves.
void register_worker_methods();

// export_digital_publication (digital_export.hpp): always an answer object.
core::Result<core::Json> export_digital_publication_method(MethodCall& call, const core::Json& payload);
// build_publication_package (publication_package.hpp).
core::Result<core::Json> build_publication_package_method(MethodCall& call, const core::Json& payload);

// The admin service calls of admin_client.hpp, one method each.
core::Result<core::Json> probe_admin_publication_connection_method(MethodCall& call, const core::Json& payload);
core::Result<core::Json> fetch_publication_novel_snapshot_method(MethodCall& call, const core::Json& payload);
core::Result<core::Json> admin_import_publication_method(MethodCall& call, const core::Json& payload);
core::Result<core::Json> get_publication_import_status_method(MethodCall& call, const core::Json& payload);

}  // namespace talmosk::publication::worker
