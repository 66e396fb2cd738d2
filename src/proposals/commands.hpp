// The command bodies of the proposals family: each function is the body of the
// command of the same name in shell/commands/commands.tsv, which reads the
// arguments (in row order, typed as the row says) and calls it. Nothing here
// reads an invocation; each body answers its JSON value or its error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::proposals {

// Studio commands that hand a project's proposal storage to the back-end
// worker: the storage information, the migration plan and the migration of
// legacy proposal files, and the export and import of the project's
// pending-proposal bundle. The worker owns the storage formats (see
// docs/proposal-storage-methods.md); these bodies only forward.
//
// `project_path` goes to the worker exactly as given (not trimmed, not
// checked). A worker failure is the command's error text unchanged; the
// worker's result is never looked into. Only the migration and the import
// change project data, so only they drop the project's read caches (in
// process, then in the workers, awaited) after a successful call, dry run
// included. Call from a task thread: the worker exchange runs on the blocking
// pool and holds the main worker for its length. No state, no lock of its own.

// The worker's result unchanged.
core::Result<core::Json> get_proposal_storage_migration_info_command(std::string_view project_path);

core::Result<core::Json> plan_proposal_storage_migration_command(std::string_view project_path);

// {"success": true, "result": <the worker's result>}.
core::Result<core::Json> migrate_proposal_storage_command(std::string_view project_path, std::optional<bool> dry_run);

core::Result<core::Json> export_pending_proposals_bundle_command(std::string_view project_path);

core::Result<core::Json> import_pending_proposals_bundle_command(std::string_view project_path, std::optional<bool> dry_run);

// The chat's saves of a Style Bible change, a World Bible entry and a
// metadata change into the pending-proposal store. The store's save
// operations are not in this tree yet: once the dispatcher has read the
// arguments, each answers "<command> is not available yet.". Any thread.
core::Result<core::Json> chat_save_style_proposal_command(db::AppDb& db, std::string_view project_path,
                                                          const core::Json& patch,
                                                          const std::optional<std::string>& thread_id);

core::Result<core::Json> chat_save_world_proposal_command(db::AppDb& db, std::string_view project_path,
                                                          const core::Json& entry, std::string_view rationale,
                                                          const std::optional<std::string>& source_quote,
                                                          const std::optional<std::string>& thread_id,
                                                          const std::optional<std::string>& target_entry_id);

core::Result<core::Json> chat_save_metadata_proposal_command(db::AppDb& db, std::string_view project_path,
                                                             const core::Json& patch,
                                                             const std::optional<std::string>& thread_id);

}  // namespace talmosk::proposals
