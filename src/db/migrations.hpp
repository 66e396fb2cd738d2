// The schema of app.db and its twenty forward-only migrations.
//
// run_app_db_migrations runs on every open, on the connection being opened,
// before anything else can use it (so it takes no AppDb lock). No migration
// runs inside a transaction: each statement commits on its own, and every
// statement tolerates being repeated, so a run that stopped part-way is
// retried cleanly from the base batch at the next open. The set of ids in
// schema_migrations is the schema's state.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace talmosk::db {

// Brings the schema up to date; the error is the failing statement's text.
Result<void> run_app_db_migrations(Connection& connection);

// The migration ids in the order they run.
std::span<const std::string_view> app_db_migration_ids();

}  // namespace talmosk::db
