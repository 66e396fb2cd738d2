/*
 * Checks the resolved permission table and the gate built on it. Only rows with nonzero entries
 * count as granted: 301 keys, of which 199 are commands and 102 plugin operations. The command
 * keys must match the command table in both directions. check_invocation_permission must allow
 * exactly the granted keys and refuse everything else with the ACL message.
 */
#include "shell/commands/permissions.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shell/commands/command_table.hpp"

namespace talmosk::shell {
namespace permissions_test {

TEST(Permissions, TheResolvedTableHas301KeysWithOneEntryPerGrant) {
  std::size_t granted = 0;
  std::size_t commands = 0;
  std::size_t operations = 0;
  for (const PermissionRow& row : permission_rows()) {
    // A row with zero entries counts neither as granted nor toward its kind.
    if (row.entries == 0) continue;
    ++granted;
    (row.kind == PermissionKeyKind::Command ? commands : operations) += 1;
  }
  EXPECT_EQ(granted, 301u);
  EXPECT_EQ(commands, 199u);
  EXPECT_EQ(operations, 102u);

  EXPECT_EQ(permission_entries("recover_queue_jobs"), 2);
  EXPECT_EQ(permission_entries("plugin:window|is_maximized"), 3);
  EXPECT_EQ(permission_entries("plugin:window|is_fullscreen"), 2);
  EXPECT_EQ(permission_entries("plugin:window|minimize"), 1);
  EXPECT_EQ(permission_entries("plugin:path|join"), 1);
  EXPECT_EQ(permission_entries("save_project"), 1);
}

TEST(Permissions, EveryCommandOfTheTableIsGrantedAndNoOtherCommand) {
  for (const CommandSpec& command : command_table()) {
    EXPECT_GT(permission_entries(command.name), 0) << command.name;
  }
  for (const PermissionRow& row : permission_rows()) {
    if (row.kind == PermissionKeyKind::Command && row.entries > 0) {
      // A granted command key must also name a table row, so grants and table agree both ways.
      EXPECT_NE(find_command(row.key), nullptr) << row.key;
    }
  }
}

struct CheckCase {
  const char* key;
  bool allowed;
};

// Plugin keys take the form "plugin:name|operation". A misspelled plugin ("windows") or an
// ungranted operation is refused just like an unknown command.
const CheckCase kCheckCases[] = {
    {"get_path", true},
    {"save_project", true},
    {"recover_queue_jobs", true},
    {"Get_path", false},
    {"get_path ", false},
    {"get_pat", false},
    {"", false},
    {"ai_auto_extract", false},
    {"apply_decision_ledger_entry", false},
    {"provider_generate_completion_command", false},
    {"plugin:event|listen", true},
    {"plugin:event|unlisten", true},
    {"plugin:window|minimize", true},
    {"plugin:window|toggle_maximize", true},
    {"plugin:window|start_dragging", true},
    {"plugin:window|close", true},
    {"plugin:window|is_maximized", true},
    {"plugin:dialog|message", true},
    {"plugin:dialog|open", true},
    {"plugin:window|set_title", false},
    {"plugin:window|hide", false},
    {"plugin:dialog|confirm", false},
    {"plugin:dialog|ask", false},
    {"plugin:windows|minimize", false},
};

TEST(Permissions, KeysOutsideTheGrantsAreNotAllowedByAcl) {
  for (const CheckCase& row : kCheckCases) {
    const auto checked = check_invocation_permission(row.key);
    EXPECT_EQ(checked.has_value(), row.allowed) << '"' << row.key << '"';
    // The message is only checked on refusals, and it repeats the key verbatim.
    if (!row.allowed && !checked) {
      EXPECT_EQ(checked.error(), "Command " + std::string(row.key) + " not allowed by ACL");
    }
  }
}

}  // namespace permissions_test
}  // namespace talmosk::shell
