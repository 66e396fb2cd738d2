/*
 * Plans and runs the move of legacy proposal files into the proposal store. build_plan reads the
 * project id and every legacy file. It then sorts each file into import, already_migrated or skip
 * by looking up its id in the store. describe, plan and migrate all start from that plan.
 * Migration saves only the import files and turns each one into imported or failed. Every reply
 * count is taken from these actions, so a file's action is the only record of its outcome.
 */
#include "proposals/proposal_storage_migration.hpp"

#include <filesystem>
#include <vector>

#include "proposals/legacy_proposal_files.hpp"
#include "proposals/proposal_store_client.hpp"
#include "core/files.hpp"
#include "db/project_manifest.hpp"
#include "project_host/guard/path_guard.hpp"

namespace talmosk::proposals {

using backend_worker::MethodCall;
namespace {

using core::Json;

struct PlannedFile {
  LegacyProposalFile file;
  std::string action;  // "import", "already_migrated", "skip", then "imported" or "failed"
  std::string reason;
};

struct MigrationPlan {
  std::string project_id;
  std::vector<PlannedFile> files;
};

// A missing stored row means import, and a row with the same projectId means already_migrated. Any
// other projectId means skip, with the reason written through the out parameter. A failed lookup
// stops the whole plan.
core::Result<std::string> action_for(MethodCall& call, const Json& record, std::string& reason) {
  const std::string id = record["id"];
  auto stored = find_stored_proposal(call, id);
  if (!stored) return core::fail(stored.error());
  if (!*stored) return std::string("import");
  if (core::string_at(**stored, "projectId") == core::string_at(record, "projectId")) {
    return std::string("already_migrated");
  }
  reason = "Proposal id " + id + " belongs to another project.";
  return std::string("skip");
}

core::Result<MigrationPlan> build_plan(MethodCall& call, const std::string& project_path) {
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  auto files = read_legacy_proposal_files(project_path, *project_id);
  if (!files) return core::fail(files.error());
  MigrationPlan plan{std::move(*project_id), {}};
  for (LegacyProposalFile& file : *files) {
    // Every file starts as skip. An unreadable file keeps that action, with the reader's problem
    // text as its reason.
    PlannedFile planned{std::move(file), "skip", ""};
    if (!planned.file.record) {
      planned.reason = planned.file.problem;
    } else {
      auto action = action_for(call, *planned.file.record, planned.reason);
      if (!action) return core::fail(action.error());
      planned.action = std::move(*action);
    }
    plan.files.push_back(std::move(planned));
  }
  return plan;
}

std::size_t count_action(const MigrationPlan& plan, std::string_view action) {
  std::size_t count = 0;
  for (const PlannedFile& planned : plan.files) count += planned.action == action ? 1 : 0;
  return count;
}

// toImport counts import, imported and failed together, so it is the same before and after a run.
// E.g. three import files with two saved and one refused still give toImport 3, and needsMigration
// follows that count.
Json counts_of(const MigrationPlan& plan) {
  const std::size_t to_import = count_action(plan, "import") + count_action(plan, "imported") +
                                count_action(plan, "failed");
  return Json{{"ok", true},
              {"projectId", plan.project_id},
              {"storage", "sqlite"},
              {"legacyFiles", plan.files.size()},
              {"toImport", to_import},
              {"alreadyMigrated", count_action(plan, "already_migrated")},
              {"skipped", count_action(plan, "skip")},
              {"needsMigration", to_import > 0}};
}

Json item_of(const PlannedFile& planned) {
  // A file with no record reports null for proposalId, kind and status.
  const Json* record = planned.file.record ? &*planned.file.record : nullptr;
  Json item = {{"relativePath", planned.file.relative_path},
               {"proposalId", record ? (*record)["id"] : Json()},
               {"kind", record ? (*record)["kind"] : Json()},
               {"status", record ? (*record)["status"] : Json()},
               {"action", planned.action}};
  // reason is added only when there is one, i.e. for skipped or failed files.
  if (!planned.reason.empty()) item["reason"] = planned.reason;
  return item;
}

Json plan_reply(const MigrationPlan& plan) {
  Json reply = counts_of(plan);
  Json items = Json::array();
  for (const PlannedFile& planned : plan.files) items.push_back(item_of(planned));
  reply["items"] = std::move(items);
  return reply;
}

// Saves every "import" file; a refused save marks that file and the run goes on.
void import_files(MethodCall& call, MigrationPlan& plan) {
  for (PlannedFile& planned : plan.files) {
    if (planned.action != "import") continue;
    auto saved = save_proposal(call, *planned.file.record);
    planned.action = saved ? "imported" : "failed";
    if (!saved) planned.reason = saved.error();
  }
}

}  // namespace

core::Result<Json> describe_proposal_storage(MethodCall& call, const std::string& project_path) {
  auto plan = build_plan(call, project_path);
  if (!plan) return core::fail(plan.error());
  Json folders = Json::array();
  // Lists only the legacy folders that the resolver accepts and that exist as directories. A
  // folder the resolver refuses is left out without an error.
  for (const std::string_view folder : kLegacyProposalFolders) {
    auto path = project_host::resolve_project_path_or_text(project_path, folder);
    if (path && core::is_directory_path(*path)) folders.push_back(folder);
  }
  Json reply = counts_of(*plan);
  reply["legacyFolders"] = std::move(folders);
  return reply;
}

core::Result<Json> plan_proposal_storage(MethodCall& call, const std::string& project_path) {
  auto plan = build_plan(call, project_path);
  if (!plan) return core::fail(plan.error());
  return plan_reply(*plan);
}

core::Result<Json> migrate_legacy_proposals(MethodCall& call, const std::string& project_path, bool dry_run) {
  auto plan = build_plan(call, project_path);
  if (!plan) return core::fail(plan.error());
  // A dry run skips the saves, so its reply is the plan with dryRun true and imported and failed
  // both zero.
  if (!dry_run) import_files(call, *plan);
  Json reply = plan_reply(*plan);
  const std::size_t failed = count_action(*plan, "failed");
  // ok depends only on failed saves; skipped and already migrated files do not make it false.
  reply["ok"] = failed == 0;
  reply["dryRun"] = dry_run;
  reply["imported"] = count_action(*plan, "imported");
  reply["failed"] = failed;
  return reply;
}

}  // namespace talmosk::proposals
