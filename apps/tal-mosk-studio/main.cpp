// The studio's entry point.
//
// Start-up opens (creating and migrating) the per-user app.db. Failing to
// open it is fatal: the message names the error text in double quotes with
// its special characters escaped, and the process ends with status 101.
#include <cstdlib>
#include <string>

#include "core/json.hpp"
#include "core/log.hpp"
#include "db/app_db.hpp"

namespace {

constexpr int kFatalStartupStatus = 101;

[[noreturn]] void fatal_database_failure(const std::string& error) {
  // A JSON string literal gives the quoting and escaping the message needs.
  talmosk::core::log_plain_line("failed to open Tal Mosk Studio database: " +
                                talmosk::core::to_compact_json(talmosk::core::Json(error)));
  std::exit(kFatalStartupStatus);
}

}  // namespace

int main() {
  auto db = talmosk::db::open_app_db();
  if (!db) fatal_database_failure(db.error());
  return EXIT_SUCCESS;
}
