/*
 * Maps secret refs to credential entries under the one service and routes reads, verified writes
 * and deletes through the store that active_credential_store returns, adding context to each
 * failure text. open_ref normalises every ref before opening, so callers can pass a ref exactly as
 * settings hold it. Saves return a ProviderSecretRecord whose ref is provider:account, and neither
 * the record nor its JSON ever carries the secret.
 */
#include "platform/provider_secrets.hpp"

#include "core/unicode.hpp"
#include "platform/credential_store.hpp"

namespace talmosk::platform {
namespace {

constexpr std::string_view kRefPrefix = "keychain:";

core::Result<CredentialEntry> open_ref(std::string_view ref) {
  // Any failure to open, such as the empty account left by "keychain:", is passed on unchanged by
  // the callers.
  return open_credential_entry(kCredentialService, normalize_secret_ref(ref));
}

ProviderSecretRecord make_record(std::string_view provider_id, std::string_view account_id,
                                 std::string_view time_text) {
  // The parts are joined without trimming, so provider "openai" with account "default" gives
  // "openai:default". The one time text fills both createdAt and updatedAt.
  return ProviderSecretRecord{std::string(provider_id),
                              std::string(account_id),
                              std::string(provider_id) + ":" + std::string(account_id),
                              SecretStorageMode::OsKeychain,
                              std::string(time_text),
                              std::string(time_text)};
}

core::OrderedJson ordered_record(const ProviderSecretRecord& record) {
  // OrderedJson keeps insertion order, which fixes the key order of the compact text. The Json
  // form is converted from it.
  core::OrderedJson json = core::OrderedJson::object();
  json["providerId"] = record.provider_id;
  json["accountId"] = record.account_id;
  json["secretRef"] = record.secret_ref;
  json["storage"] = secret_storage_mode_text(record.storage);
  json["createdAt"] = record.created_at;
  json["updatedAt"] = record.updated_at;
  return json;
}

}  // namespace

std::string_view secret_storage_mode_text(SecretStorageMode mode) {
  // Every value other than OsKeychain maps to "degraded_local".
  return mode == SecretStorageMode::OsKeychain ? "os_keychain" : "degraded_local";
}

core::Json provider_secret_record_to_json(const ProviderSecretRecord& record) {
  return core::Json(ordered_record(record));
}

std::string provider_secret_record_to_text(const ProviderSecretRecord& record) {
  return core::to_compact_json(ordered_record(record));
}

std::string normalize_secret_ref(std::string_view ref) {
  std::string_view trimmed = core::trim_white_space(ref);
  // White space is trimmed before the prefix is removed, and only one prefix goes. So
  // "keychain:keychain:x" gives "keychain:x", and " keychain: x" keeps the space in " x".
  if (trimmed.starts_with(kRefPrefix)) trimmed.remove_prefix(kRefPrefix.size());
  return std::string(trimmed);
}

core::Result<std::string> load_keychain_secret(std::string_view ref) {
  auto entry = open_ref(ref);
  if (!entry) return core::fail(entry.error());
  auto secret = active_credential_store().read_secret(*entry);
  if (!secret) return core::fail("Provider secret not found in OS keychain: " + secret.error());
  return secret;
}

core::Result<std::string> load_provider_secret(std::string_view ref) { return load_keychain_secret(ref); }

core::Result<void> store_keychain_secret_verified(std::string_view ref, std::string_view secret) {
  auto entry = open_ref(ref);
  if (!entry) return core::fail(entry.error());
  CredentialStore& store = active_credential_store();
  if (auto written = store.write_secret(*entry, secret); !written) {
    return core::fail("Failed to store provider secret: " + written.error());
  }
  // The read-back uses the same store reference as the write, which catches a store that accepts a
  // write but cannot return it.
  auto read_back = store.read_secret(*entry);
  if (!read_back) return core::fail("Key saved but OS keychain read-back failed: " + read_back.error());
  // The comparison is byte for byte, and the message names neither value.
  if (*read_back != secret) return core::fail("Keychain verification failed after save.");
  return {};
}

core::Result<ProviderSecretRecord> save_provider_secret(std::string_view provider_id, std::string_view secret,
                                                        std::optional<std::string_view> account_id,
                                                        std::string_view time_text) {
  // The record is built before storing, so the ref written is exactly record.secret_ref.
  ProviderSecretRecord record = make_record(provider_id, account_id.value_or(kDefaultSecretAccount), time_text);
  if (auto stored = store_keychain_secret_verified(record.secret_ref, secret); !stored) {
    return core::fail("OS keychain save failed. Provider keys are not stored as plaintext fallback files: " +
                      stored.error());
  }
  return record;
}

core::Result<ProviderSecretRecord> save_admin_publication_token(std::string_view token, std::string_view time_text) {
  if (auto stored = store_keychain_secret_verified(kAdminPublicationSecretRef, token); !stored) {
    return core::fail(
        "OS keychain save failed. Admin publication tokens are not stored as plaintext fallback files: " +
        stored.error());
  }
  // make_record joins the two constants into "admin-publication:default", the same ref the token
  // was stored under.
  return make_record(kAdminPublicationProviderId, kDefaultSecretAccount, time_text);
}

core::Result<void> delete_keychain_secret(std::string_view ref) {
  auto entry = open_ref(ref);
  if (!entry) return core::fail(entry.error());
  // A missing entry fails here as well, so a second delete of the same ref reports an error.
  if (auto removed = active_credential_store().delete_secret(*entry); !removed) {
    return core::fail("Failed to delete provider secret: " + removed.error());
  }
  return {};
}

core::Result<void> delete_provider_secret(std::string_view ref) { return delete_keychain_secret(ref); }

}  // namespace talmosk::platform
