/*
 * Thin command bodies over the project library store. Each calls one db function and passes its
 * error text through core::fail unchanged. On success it wraps the value in a {"success": true,
 * ...} reply. init_app_database only resolves the path.
 */
#include "studio_commands/library_commands.hpp"

#include "db/project_library.hpp"

namespace talmosk::studio_commands {

core::Result<core::Json> init_app_database() {
  auto path = db::resolve_app_db_path();
  if (!path) return core::fail(path.error());
  return core::Json{{"success", true}, {"path", path->string()}};
}

core::Result<core::Json> list_project_library(db::AppDb& db) {
  auto entries = db::query_project_library(db);
  if (!entries) return core::fail(entries.error());
  return core::Json{{"success", true}, {"entries", std::move(*entries)}};
}

core::Result<core::Json> upsert_project_library_entry(db::AppDb& db, core::Json entry) {
  // The entry is moved into the store, and the store's returned entry (not the argument) is what
  // the reply carries.
  auto stored = db::store_project_library_entry(db, std::move(entry));
  if (!stored) return core::fail(stored.error());
  return core::Json{{"success", true}, {"entry", std::move(*stored)}};
}

}  // namespace talmosk::studio_commands
