// Provider API keys and the admin publication token in the credential store.
//
// Every secret is one entry under the service "com.talmosk.studio" whose
// account is the secret ref ("openai:default", "admin-publication:default").
// Settings name an entry by its ref, optionally prefixed "keychain:"; every
// operation here normalises the ref first, so " keychain:openai:default "
// and "openai:default" name the same entry.
//
// A save is verified: the secret is written, read back and compared byte for
// byte. A failure is returned and nothing is kept anywhere else: there is no
// plaintext fallback. No error text carries the secret.
//
// Stateless apart from the active credential store (credential_store.hpp);
// safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::platform {

inline constexpr std::string_view kAdminPublicationProviderId = "admin-publication";
inline constexpr std::string_view kAdminPublicationSecretRef = "admin-publication:default";
inline constexpr std::string_view kDefaultSecretAccount = "default";

// Where a secret is kept. Only OsKeychain is ever produced here.
enum class SecretStorageMode { OsKeychain, DegradedLocal };

// "os_keychain" or "degraded_local".
std::string_view secret_storage_mode_text(SecretStorageMode mode);

// The description of one stored secret, as the page receives it. Never holds
// the secret itself.
struct ProviderSecretRecord {
  std::string provider_id;
  std::string account_id;
  std::string secret_ref;
  SecretStorageMode storage = SecretStorageMode::OsKeychain;
  std::string created_at;
  std::string updated_at;
};

// {providerId, accountId, secretRef, storage, createdAt, updatedAt}.
core::Json provider_secret_record_to_json(const ProviderSecretRecord& record);
// The same object as compact JSON text, keys in the order above.
std::string provider_secret_record_to_text(const ProviderSecretRecord& record);

// The account of a ref: trimmed of white space, then one leading "keychain:"
// removed, the rest kept as it is ("keychain:" alone gives the empty account,
// which the store refuses to open).
std::string normalize_secret_ref(std::string_view ref);

// The secret under the ref. Errors: the store's own text when it refuses to
// open the entry; else "Provider secret not found in OS keychain: " + the
// store's text (a missing entry included).
core::Result<std::string> load_keychain_secret(std::string_view ref);
core::Result<std::string> load_provider_secret(std::string_view ref);

// Writes the secret under the ref and reads it back. Errors: the store's
// refusal to open; "Failed to store provider secret: " + store text;
// "Key saved but OS keychain read-back failed: " + store text;
// "Keychain verification failed after save." when the read-back differs.
core::Result<void> store_keychain_secret_verified(std::string_view ref, std::string_view secret);

// Stores the secret under provider_id ":" account_id (account "default" when
// none; neither part trimmed) and describes it with `time_text` as both
// times. Error: "OS keychain save failed. Provider keys are not stored as
// plaintext fallback files: " + the verified write's error.
core::Result<ProviderSecretRecord> save_provider_secret(std::string_view provider_id, std::string_view secret,
                                                        std::optional<std::string_view> account_id,
                                                        std::string_view time_text);

// Stores the token under "admin-publication:default". Error: "OS keychain
// save failed. Admin publication tokens are not stored as plaintext fallback
// files: " + the verified write's error.
core::Result<ProviderSecretRecord> save_admin_publication_token(std::string_view token, std::string_view time_text);

// Removes the entry. Errors: the store's refusal to open; else "Failed to
// delete provider secret: " + store text (a missing entry included).
core::Result<void> delete_keychain_secret(std::string_view ref);
core::Result<void> delete_provider_secret(std::string_view ref);

}  // namespace talmosk::platform
