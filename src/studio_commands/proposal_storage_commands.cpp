/*
 * Command bodies that forward proposal-storage requests to the back-end worker with
 * {"projectPath"} or {"projectPath", "dryRun"} params. Info, plan and export call
 * runtime::call_backend_worker_async directly. Info and plan answer the worker's result or error
 * unchanged. Migration and import go through forward_project_worker_method instead, which is given
 * the project path and the kSuccessEnvelope reply mode.
 */
#include "studio_commands/proposal_storage_commands.hpp"

#include <string>

#include "runtime/worker_calls.hpp"
#include "studio_commands/worker_forwarding.hpp"

namespace talmosk::studio_commands {
namespace {

using core::Json;

Json proposal_project_params(std::string_view project_path) { return Json{{"projectPath", project_path}}; }

// dryRun is passed through as given, so a dry-run migration or import sends the same params shape
// as a real one.
Json dry_run_params(std::string_view project_path, bool dry_run) {
  return Json{{"projectPath", project_path}, {"dryRun", dry_run}};
}

}  // namespace

core::Result<Json> get_proposal_storage_migration_info_command(std::string_view project_path) {
  return runtime::call_backend_worker_async("get_proposal_storage_migration_info", proposal_project_params(project_path));
}

core::Result<Json> plan_proposal_storage_migration_command(std::string_view project_path) {
  return runtime::call_backend_worker_async("plan_proposal_storage_migration", proposal_project_params(project_path));
}

core::Result<Json> migrate_proposal_storage_command(std::string_view project_path, bool dry_run) {
  return forward_project_worker_method("migrate_proposal_storage", dry_run_params(project_path, dry_run),
                                       project_path, WorkerReply::kSuccessEnvelope);
}

core::Result<Json> export_pending_proposals_bundle_command(std::string_view project_path) {
  // Writing the bundle changes no document the caches hold.
  auto result = runtime::call_backend_worker_async("export_pending_proposals_bundle", proposal_project_params(project_path));
  // A worker failure is returned as is, error text included. Only a success is wrapped under
  // "result".
  if (!result) return result;
  return Json{{"success", true}, {"result", std::move(*result)}};
}

core::Result<Json> import_pending_proposals_bundle_command(std::string_view project_path, bool dry_run) {
  return forward_project_worker_method("import_pending_proposals_bundle", dry_run_params(project_path, dry_run),
                                       project_path, WorkerReply::kSuccessEnvelope);
}

}  // namespace talmosk::studio_commands
