// The operating system's credential store: secret texts kept by the desktop's
// keyring, one entry per (service, account) pair.
//
// On Linux the store is the Secret Service (secret_service_store.hpp). There
// is deliberately no file-based fallback: when no keyring answers, writing
// fails and the caller reports that failure. Tests install an in-memory
// backend (memory_credential_store.hpp) with ScopedCredentialStore.
//
// An entry is addressed by first "opening" it: open_credential_entry checks
// that the names can address an entry at all and is the one place where the
// store refuses an entry, whatever the backend. Backends receive only opened
// entries.
//
// Backends are safe to call from any thread. The active-store switch is a
// process-wide atomic pointer meant for tests; swapping it while other threads
// use the store is not synchronised beyond that pointer.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talmosk::platform {

// The one service name under which the studio keeps every secret.
inline constexpr std::string_view kCredentialService = "com.talmosk.studio";

// A checked entry address: both names non-empty valid UTF-8 without NUL.
struct CredentialEntry {
  std::string service;
  std::string account;
};

// Refuses names that cannot address an entry: an empty service or account
// ("Credential store entry needs a non-empty service and account name."),
// or a name that is not valid UTF-8 or holds a NUL character ("Credential
// store entry names must be valid UTF-8 without NUL characters.").
core::Result<CredentialEntry> open_credential_entry(std::string_view service, std::string_view account);

// One backend. Error texts are the backend's own; none of them ever contains
// the secret.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Creates the entry or replaces its secret. The secret is kept byte for
  // byte, without trimming; an empty secret is a secret.
  virtual core::Result<void> write_secret(const CredentialEntry& entry, std::string_view secret) = 0;

  // The secret as written. A missing entry is a failure.
  virtual core::Result<std::string> read_secret(const CredentialEntry& entry) = 0;

  // Removes the entry. A missing entry is a failure.
  virtual core::Result<void> delete_secret(const CredentialEntry& entry) = 0;
};

// The store in force: the Secret Service unless a ScopedCredentialStore is
// alive.
CredentialStore& active_credential_store();

// Installs `store` as the active store for its own lifetime; the previous one
// comes back when it ends. `store` must outlive this object.
class ScopedCredentialStore {
 public:
  explicit ScopedCredentialStore(CredentialStore& store);
  ~ScopedCredentialStore();
  ScopedCredentialStore(const ScopedCredentialStore&) = delete;
  ScopedCredentialStore& operator=(const ScopedCredentialStore&) = delete;

 private:
  CredentialStore* previous_;
};

}  // namespace talmosk::platform
