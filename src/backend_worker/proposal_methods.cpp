#include "backend_worker/proposal_methods.hpp"

namespace talmosk::backend_worker {

core::Result<core::Json> get_proposal_storage_migration_info(MethodCall& call, const core::Json& /*payload*/) { return method_not_available(call); }

core::Result<core::Json> plan_proposal_storage_migration(MethodCall& call, const core::Json& /*payload*/) { return method_not_available(call); }

core::Result<core::Json> migrate_proposal_storage(MethodCall& call, const core::Json& /*payload*/) { return method_not_available(call); }

core::Result<core::Json> export_pending_proposals_bundle(MethodCall& call, const core::Json& /*payload*/) { return method_not_available(call); }

core::Result<core::Json> import_pending_proposals_bundle(MethodCall& call, const core::Json& /*payload*/) { return method_not_available(call); }

}  // namespace talmosk::backend_worker
