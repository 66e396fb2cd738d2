// Proposal storage methods of the sidecar: the proposal storage migration (info,
// plan, migrate) and the pending-proposal bundles, which reach the host's
// pending-proposal store through host requests. Run on the server's method
// thread.
#pragma once

#include "backend_worker/worker_server.hpp"

namespace talmosk::proposals::worker {

using backend_worker::MethodCall;

// Registers this family's methods with the worker's table; called once at
// the worker's start-up, before it serves.
void register_worker_methods();


core::Result<core::Json> get_proposal_storage_migration_info(MethodCall& call, const core::Json& payload);
core::Result<core::Json> plan_proposal_storage_migration(MethodCall& call, const core::Json& payload);
core::Result<core::Json> migrate_proposal_storage(MethodCall& call, const core::Json& payload);
core::Result<core::Json> export_pending_proposals_bundle(MethodCall& call, const core::Json& payload);
core::Result<core::Json> import_pending_proposals_bundle(MethodCall& call, const core::Json& payload);

}  // namespace talmosk::proposals::worker
