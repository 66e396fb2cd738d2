/*
 * Bodies of the two status commands the shell answers itself: one turns a fixed compile-time list
 * of migration ids into a JSON array of strings, the other wraps the worker bridge's status read
 * as JSON.
 */
#include "shell/commands/commands.hpp"

#include <array>
#include <string_view>

#include "runtime/worker_bridge.hpp"

namespace talmosk::shell {
namespace {

constexpr std::array<std::string_view, 12> kSqliteMigrationIds = {
    "0001_project_library",
    "0002_run_traces",
    "0003_queue_jobs",
    "0004_review_issues",
    "0005_chat_threads",
    "0006_world_extraction_proposals",
    "0007_chat_context_cart",
    "0008_project_library_project_type",
    "0009_publication_handoffs",
    "0010_launch_gates",
    "0011_publication_target_snapshots",
    "0012_house_catalog_library_fields",
};

}  // namespace

core::Json list_sqlite_migrations() {
  core::Json ids = core::Json::array();
  // Each id is copied into its own string in list order, so the array always holds twelve entries.
  for (const std::string_view id : kSqliteMigrationIds) ids.push_back(std::string(id));
  return ids;
}

core::Json get_backend_worker_status() { return core::Json(runtime::read_backend_worker_status()); }

}  // namespace talmosk::shell
