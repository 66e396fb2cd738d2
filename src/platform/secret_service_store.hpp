// The Secret Service backend of the credential store: entries live in the
// user's default keyring collection (gnome-keyring, KWallet's bridge, ...)
// through libsecret, found by the two attributes "service" and "account".
//
// Every call is a blocking D-Bus round trip on the calling thread; libsecret
// is safe to use from several threads. Without a session bus or a running
// keyring the calls fail with libsecret's own message, and nothing is written
// anywhere else.
#pragma once

#include "platform/credential_store.hpp"

namespace talmosk::platform {

class SecretServiceStore final : public CredentialStore {
 public:
  core::Result<void> write_secret(const CredentialEntry& entry, std::string_view secret) override;
  // A missing entry: "No matching entry found in the Secret Service."
  core::Result<std::string> read_secret(const CredentialEntry& entry) override;
  // A missing entry: "No matching entry found in the Secret Service."
  core::Result<void> delete_secret(const CredentialEntry& entry) override;
};

// The process's one Secret Service backend, the default active store.
SecretServiceStore& secret_service_store();

}  // namespace talmosk::platform
