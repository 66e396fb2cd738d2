/*
 * Handles the worker's proposal storage methods. Each handler reads projectPath from the payload;
 * the migrate and import handlers also read dryRun. The handler then passes the call to the
 * storage migration or bundle code. with_project and with_project_and_dry_run do the parameter
 * reading and return the first bad parameter's error without calling the step.
 * register_worker_methods binds each method name to its handler through one static table.
 */
#include "proposals/proposal_methods.hpp"

#include "chapters/chapter_storage_params.hpp"
#include "core/param_reader.hpp"
#include "proposals/proposal_bundle.hpp"
#include "proposals/proposal_storage_migration.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::proposals {

using backend_worker::MethodCall;
namespace {

// `dryRun`: a boolean; absent or null means false.
core::Result<bool> dry_run_param(const core::Json& payload) {
  // Any failure of read_param is replaced by the fixed message below rather than passing
  // read_param's own text on.
  static constexpr core::ParamSpec kDryRunParam = {"dryRun", core::ParamKind::Bool, core::ParamPresence::Optional};
  auto value = core::read_param(kDryRunParam, payload);
  if (!value) return core::fail("dryRun must be a boolean.");
  // An empty optional gives false; otherwise the result is the boolean itself, e.g. {"dryRun":
  // true} gives true.
  return *value && (*value)->get<bool>();
}

using ProjectStep = core::Result<core::Json> (*)(MethodCall& call, const std::string& project_path);
using DryRunStep = core::Result<core::Json> (*)(MethodCall& call, const std::string& project_path, bool dry_run);

// The step runs only when projectPath passes the chapter storage parameter rules.
core::Result<core::Json> with_project(MethodCall& call, const core::Json& payload, ProjectStep step) {
  auto project_path = chapters::project_path_param(payload);
  if (!project_path) return core::fail(project_path.error());
  return step(call, *project_path);
}

// projectPath is checked before dryRun, so a payload that is bad in both reports the path error.
core::Result<core::Json> with_project_and_dry_run(MethodCall& call, const core::Json& payload, DryRunStep step) {
  auto project_path = chapters::project_path_param(payload);
  if (!project_path) return core::fail(project_path.error());
  auto dry_run = dry_run_param(payload);
  if (!dry_run) return core::fail(dry_run.error());
  return step(call, *project_path, *dry_run);
}

}  // namespace

core::Result<core::Json> worker::get_proposal_storage_migration_info(MethodCall& call, const core::Json& payload) {
  return with_project(call, payload, describe_proposal_storage);
}

core::Result<core::Json> worker::plan_proposal_storage_migration(MethodCall& call, const core::Json& payload) {
  return with_project(call, payload, plan_proposal_storage);
}

core::Result<core::Json> worker::migrate_proposal_storage(MethodCall& call, const core::Json& payload) {
  return with_project_and_dry_run(call, payload, migrate_legacy_proposals);
}

core::Result<core::Json> worker::export_pending_proposals_bundle(MethodCall& call, const core::Json& payload) {
  return with_project(call, payload, export_proposal_bundle);
}

core::Result<core::Json> worker::import_pending_proposals_bundle(MethodCall& call, const core::Json& payload) {
  return with_project_and_dry_run(call, payload, import_proposal_bundle);
}

void worker::register_worker_methods() {
  // Has static storage duration, so the table stays valid after this function returns.
  static constexpr backend_worker::WorkerMethod kMethods[] = {
      {runtime::worker_methods::kGetProposalStorageMigrationInfo, worker::get_proposal_storage_migration_info},
      {runtime::worker_methods::kPlanProposalStorageMigration, worker::plan_proposal_storage_migration},
      {runtime::worker_methods::kMigrateProposalStorage, worker::migrate_proposal_storage},
      {runtime::worker_methods::kExportPendingProposalsBundle, worker::export_pending_proposals_bundle},
      {runtime::worker_methods::kImportPendingProposalsBundle, worker::import_pending_proposals_bundle},
  };
  backend_worker::register_worker_methods(kMethods);
}

}  // namespace talmosk::proposals
