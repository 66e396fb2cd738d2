// The permission table of the main window and the check the shell applies to
// every invocation before it routes it.
//
// Every key the page may call is in one resolved table: the application
// commands granted by the window's command permission, and the shell's own
// operations ("plugin:<area>|<operation>") granted by the shell's default
// permission sets and a few single window permissions. Each key holds one
// entry per grant that allows it. Nothing is ever denied explicitly, and a
// key outside the table is refused with "Command <key> not allowed by ACL",
// whether it is a typing error, a shell operation outside the grants, or an
// application command that is declared but granted to no window.
//
// The table is generated at build time from src/shell/commands.tsv, the same
// source as the command table, and is constant data: safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.hpp"

namespace talmosk::shell {

enum class PermissionKeyKind : std::uint8_t {
  Command,         // an application command (granted or only declared)
  ShellOperation,  // "plugin:<area>|<operation>"
};

struct PermissionRow {
  std::string_view key;
  PermissionKeyKind kind;
  std::uint8_t entries;      // grants allowing the key; 0: declared, allowed nowhere
  std::string_view grants;   // those grants, comma-separated ("" when none)
};

// Every known key, granted or not, in the order of the source file.
std::span<const PermissionRow> permission_rows();

// The grants that allow `key` exactly (bytes compared); 0 when none does.
std::uint8_t permission_entries(std::string_view key);

// Allowed, or "Command <key> not allowed by ACL" with the key as sent.
core::Result<void> check_invocation_permission(std::string_view command);

}  // namespace talmosk::shell
