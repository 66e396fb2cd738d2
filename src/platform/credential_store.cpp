/*
 * Checks entry names and picks the active backend through one atomic pointer that
 * ScopedCredentialStore swaps in and later restores.
 */
#include "platform/credential_store.hpp"

#include <atomic>

#include "core/unicode.hpp"
#include "platform/secret_service_store.hpp"

namespace talmosk::platform {
namespace {

std::atomic<CredentialStore*> installed_store{nullptr};

bool usable_name(std::string_view name) {
  return core::is_valid_utf8(name) && name.find('\0') == std::string_view::npos;
}

}  // namespace

core::Result<CredentialEntry> open_credential_entry(std::string_view service, std::string_view account) {
  if (service.empty() || account.empty()) {
    return core::fail("Credential store entry needs a non-empty service and account name.");
  }
  if (!usable_name(service) || !usable_name(account)) {
    return core::fail("Credential store entry names must be valid UTF-8 without NUL characters.");
  }
  return CredentialEntry{std::string(service), std::string(account)};
}

CredentialStore& active_credential_store() {
  // Null, the state with no scoped store alive, falls back to the Secret Service.
  CredentialStore* store = installed_store.load();
  return store ? *store : secret_service_store();
}

// exchange installs the new store and hands back the old one in one atomic step; scopes destroyed
// in reverse order unwind back to null.
ScopedCredentialStore::ScopedCredentialStore(CredentialStore& store) : previous_(installed_store.exchange(&store)) {}

ScopedCredentialStore::~ScopedCredentialStore() { installed_store.store(previous_); }

}  // namespace talmosk::platform
