/*
 * Sidecar methods for proposal storage and bundles, each a thin adapter. It checks projectPath
 * from the payload, and for migration and import also dryRun, then hands them to a step function
 * whose result is the answer. A parameter error is answered before the step runs.
 */
#include "backend_worker/proposal_methods.hpp"

#include "backend_worker/chapter_storage_params.hpp"
#include "backend_worker/proposal_bundle.hpp"
#include "backend_worker/proposal_storage_migration.hpp"

namespace talmosk::backend_worker {
namespace {

// `dryRun`: a boolean; absent or null means false.
core::Result<bool> dry_run_param(const core::Json& payload) {
  const core::Json* value = core::find_key(payload, "dryRun");
  // A JSON null counts as absent, so {"dryRun": null} is a real run, not a dry run.
  if (value == nullptr || value->is_null()) return false;
  // There is no coercion: the string "true" or the number 1 is refused rather than read as true.
  if (!value->is_boolean()) return core::fail("dryRun must be a boolean.");
  return value->get<bool>();
}

using ProjectStep = core::Result<core::Json> (*)(MethodCall& call, const std::string& project_path);
using DryRunStep = core::Result<core::Json> (*)(MethodCall& call, const std::string& project_path, bool dry_run);

core::Result<core::Json> with_project(MethodCall& call, const core::Json& payload, ProjectStep step) {
  auto project_path = project_path_param(payload);
  if (!project_path) return core::fail(project_path.error());
  return step(call, *project_path);
}

// The path is checked before dryRun, so a payload wrong in both answers only the path error.
core::Result<core::Json> with_project_and_dry_run(MethodCall& call, const core::Json& payload, DryRunStep step) {
  auto project_path = project_path_param(payload);
  if (!project_path) return core::fail(project_path.error());
  auto dry_run = dry_run_param(payload);
  if (!dry_run) return core::fail(dry_run.error());
  return step(call, *project_path, *dry_run);
}

}  // namespace

core::Result<core::Json> get_proposal_storage_migration_info(MethodCall& call, const core::Json& payload) {
  return with_project(call, payload, describe_proposal_storage);
}

core::Result<core::Json> plan_proposal_storage_migration(MethodCall& call, const core::Json& payload) {
  return with_project(call, payload, plan_proposal_storage);
}

// Only migration and import take dryRun; the other three steps get just the path.
core::Result<core::Json> migrate_proposal_storage(MethodCall& call, const core::Json& payload) {
  return with_project_and_dry_run(call, payload, migrate_legacy_proposals);
}

core::Result<core::Json> export_pending_proposals_bundle(MethodCall& call, const core::Json& payload) {
  return with_project(call, payload, export_proposal_bundle);
}

core::Result<core::Json> import_pending_proposals_bundle(MethodCall& call, const core::Json& payload) {
  return with_project_and_dry_run(call, payload, import_proposal_bundle);
}

}  // namespace talmosk::backend_worker
