/*
 * Checks that the compiled-in permission, command and asset tables agree before the context is
 * handed out, and returns the first mismatch as a failure.
 */
#include "shell/app/app_context.hpp"

#include <string>

#include "shell/server/asset_service.hpp"
#include "shell/commands/command_table.hpp"
#include "shell/commands/permissions.hpp"

namespace talmosk::shell {

core::Result<AppContext> build_app_context() {
  for (const PermissionRow& row : permission_rows()) {
    // Only command rows that grant something are checked.
    if (row.kind != PermissionKeyKind::Command || row.entries == 0) continue;
    if (!find_command(row.key)) {
      return core::fail("the permission table grants " + std::string(row.key) + ", which no command serves");
    }
  }
  AppContext context;
  context.assets = &embedded_front_end();
  // An empty asset table passes.
  if (!context.assets->files.empty() && !find_asset(*context.assets, "/index.html")) {
    return core::fail("the embedded front end has no /index.html");
  }
  return context;
}

}  // namespace talmosk::shell
