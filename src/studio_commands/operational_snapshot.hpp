// The operational snapshot: the one-call summary of a project that the page
// shows for the open project (health, foundation scan, review issues, batch
// queue, recent runs, World Bible extraction and chat proposals).
//
// Besides reading, it stores the fresh health in the project's library entry
// (before the scan starts, so it stays stored when a later step fails) and
// runs the foundation scan, which goes through the back-end worker. Each
// database read takes the AppDb lock for its own statement, so the counts
// are not one consistent read. Meant to run as a task of the asynchronous
// runtime: the scan does its waiting on the blocking pool. No state; any
// thread.
#pragma once

#include <functional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::studio_commands {

// Run traces read for the snapshot, and how many of the newest are examined
// for failures.
inline constexpr std::int64_t kSnapshotRunLimit = 50;
inline constexpr std::size_t kSnapshotFailureWindow = 10;

// The foundation scan of a project folder: the worker's result, or its error.
using FoundationScan = std::function<core::Result<core::Json>(std::string_view project_path)>;

// {"success": true, "snapshot": {"projectId", "projectPath", "computedAt"
// (Unix milliseconds as text), "health", "foundation", "review", "queue",
// "runs", "worldExtraction", "chatProposals"}}. The first failing step ends
// it with its error text: the library write, the scan (its text unchanged),
// or a database read. The arguments are not checked: an unknown project id
// gives zero counts and updates no library row.
core::Result<core::Json> get_project_operational_snapshot(db::AppDb& db, std::string_view project_id,
                                                          std::string_view project_path,
                                                          const FoundationScan& scan_foundation);

}  // namespace talmosk::studio_commands
