/*
 * Answers permission checks from the generated rows. At compile time the rows with at least one
 * grant are gathered into an array of pointers sorted by key, and each lookup binary-searches that
 * array. check_invocation_permission allows a key only when permission_entries finds a nonzero
 * count for it.
 */
#include "shell/commands/permissions.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

namespace talmosk::shell {
namespace {

// kPermissionRows, generated from commands.tsv.
#include "shell/permission_table.inc"

// The granted keys in byte order, for an exact lookup that never allocates.
constexpr auto kGranted = [] {
  // The count comes first so the array has exactly one slot per granted row. Declared rows with
  // zero entries never enter it, so they look up as 0, the same as an unknown key.
  constexpr std::size_t kCount = static_cast<std::size_t>(
      std::ranges::count_if(kPermissionRows, [](const PermissionRow& row) { return row.entries > 0; }));
  std::array<const PermissionRow*, kCount> granted{};
  std::size_t next = 0;
  for (const PermissionRow& row : kPermissionRows) {
    if (row.entries > 0) granted[next++] = &row;
  }
  std::ranges::sort(granted, std::ranges::less{}, &PermissionRow::key);
  return granted;
}();

static_assert(std::ranges::adjacent_find(kGranted, [](const PermissionRow* a, const PermissionRow* b) {
                return a->key == b->key;
              }) == kGranted.end());

}  // namespace

std::span<const PermissionRow> permission_rows() { return kPermissionRows; }

std::uint8_t permission_entries(std::string_view key) {
  const auto found = std::ranges::lower_bound(kGranted, key, std::ranges::less{}, &PermissionRow::key);
  // lower_bound only gives the first key not less than the one asked for, so an exact byte match
  // is still required.
  if (found == kGranted.end() || (*found)->key != key) return 0;
  return (*found)->entries;
}

core::Result<void> check_invocation_permission(std::string_view command) {
  if (permission_entries(command) > 0) return {};
  return core::fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace talmosk::shell
