/*
 * Host-side commands for proposal storage, which hand the work to the backend worker by method
 * name. The info, plan and export commands call the worker directly with a projectPath parameter.
 * The migrate and import commands, which take dryRun, go through
 * project_host::forward_project_worker_method with the project path and the success-envelope reply
 * mode.
 */
#include "proposals/commands.hpp"

#include <string>

#include "runtime/worker_calls.hpp"
#include "project_host/files/worker_forwarding.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::proposals {
namespace {

using core::Json;

Json project_params(std::string_view project_path) { return Json{{"projectPath", project_path}}; }

Json dry_run_params(std::string_view project_path, bool dry_run) {
  return Json{{"projectPath", project_path}, {"dryRun", dry_run}};
}

}  // namespace

// The worker's reply is returned as it comes, without the success envelope that the export command
// adds.
core::Result<Json> get_proposal_storage_migration_info_command(std::string_view project_path) {
  return runtime::call_backend_worker_async(runtime::worker_methods::kGetProposalStorageMigrationInfo, project_params(project_path));
}

core::Result<Json> plan_proposal_storage_migration_command(std::string_view project_path) {
  return runtime::call_backend_worker_async(runtime::worker_methods::kPlanProposalStorageMigration, project_params(project_path));
}

core::Result<Json> migrate_proposal_storage_command(std::string_view project_path, std::optional<bool> dry_run) {
  // An absent dryRun is sent as false, so the worker always receives an explicit boolean.
  return project_host::forward_project_worker_method(runtime::worker_methods::kMigrateProposalStorage, dry_run_params(project_path, dry_run.value_or(false)),
                                       project_path, project_host::WorkerReply::kSuccessEnvelope);
}

core::Result<Json> export_pending_proposals_bundle_command(std::string_view project_path) {
  // Writing the bundle changes no document the caches hold.
  auto result = runtime::call_backend_worker_async(runtime::worker_methods::kExportPendingProposalsBundle, project_params(project_path));
  // A worker failure passes through unchanged; only a success is wrapped as {success: true,
  // result}.
  if (!result) return result;
  return Json{{"success", true}, {"result", std::move(*result)}};
}

core::Result<Json> import_pending_proposals_bundle_command(std::string_view project_path, std::optional<bool> dry_run) {
  return project_host::forward_project_worker_method(runtime::worker_methods::kImportPendingProposalsBundle, dry_run_params(project_path, dry_run.value_or(false)),
                                       project_path, project_host::WorkerReply::kSuccessEnvelope);
}

}  // namespace talmosk::proposals
