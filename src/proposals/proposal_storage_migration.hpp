// The proposal storage migration: moving a project's legacy proposal files
// (legacy_proposal_files.hpp) into the host's pending-proposal store.
//
// Each legacy file gets one action: "import" (no stored row has its id yet),
// "already_migrated" (a row of this project has it), or "skip" (the file is
// not a readable proposal, or its id belongs to another project's row). The
// migration imports through the host's store and leaves the files in place;
// running it again imports nothing new. A dry run makes every host read but
// no write.
//
// Results (JSON objects, keys in byte order):
//   info:    ok, projectId, storage "sqlite", legacyFolders (the ones that
//            exist), legacyFiles, toImport, alreadyMigrated, skipped,
//            needsMigration
//   plan:    the info members (without legacyFolders) and `items`, one per
//            file: relativePath, proposalId (null when skipped unread), kind,
//            status, action, reason (only for skips and failures)
//   migrate: the plan members plus dryRun, imported (rows written; 0 in a
//            dry run) and failed (the count of saves the store refused, each
//            item then "failed" with the store's text); `ok` is false when a
//            save failed.
//
// Use only from the method call that was handed `call`.
#pragma once

#include <string>

#include "backend_worker/worker_server.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::proposals {

core::Result<core::Json> describe_proposal_storage(backend_worker::MethodCall& call, const std::string& project_path);
core::Result<core::Json> plan_proposal_storage(backend_worker::MethodCall& call, const std::string& project_path);
core::Result<core::Json> migrate_legacy_proposals(backend_worker::MethodCall& call, const std::string& project_path, bool dry_run);

}  // namespace talmosk::proposals
