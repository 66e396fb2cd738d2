/*
 * Implements the credential store over libsecret's synchronous password calls. Every item is found
 * through the same schema and the service and account attributes, so a write, read and delete of
 * one entry reach the same item. unique_ptr wrappers own each GError and SecretValue, so every
 * return path frees them.
 */
#include "platform/secret_service_store.hpp"

#include <memory>

#include <libsecret/secret.h>

namespace talmosk::platform {
namespace {

constexpr std::string_view kNoEntry = "No matching entry found in the Secret Service.";

// Items carry the two names as attributes; the schema name keeps our items
// apart from other programs' items with the same attribute names.
const SecretSchema* credential_schema() {
  // A function-local static is initialised once, on first use, even under concurrent calls. The
  // zeroed attribute slots after the two names end the schema's list.
  static const SecretSchema schema = [] {
    SecretSchema built{};
    built.name = "com.talmosk.studio.Credential";
    built.flags = SECRET_SCHEMA_NONE;
    built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return &schema;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The end of libsecret's attribute list.
constexpr const char* kEnd = nullptr;

// Takes ownership of the GError and frees it. A null error or one without a message gives the
// fallback text.
std::string error_text(GError* raw, std::string_view otherwise) {
  ErrorPtr error(raw);
  if (error && error->message) return error->message;
  return std::string(otherwise);
}

}  // namespace

core::Result<void> SecretServiceStore::write_secret(const CredentialEntry& entry, std::string_view secret) {
  // The length is passed explicitly, so the secret need not be NUL-terminated.
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  const std::string label = "Tal Mosk Studio: " + entry.account;
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &error, "service",
      entry.service.c_str(), "account", entry.account.c_str(), kEnd);
  // Either a false return or a set error counts as a failure.
  if (!stored || error) return core::fail(error_text(error, "The Secret Service did not store the secret."));
  return {};
}

core::Result<std::string> SecretServiceStore::read_secret(const CredentialEntry& entry) {
  GError* error = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "service",
                                                    entry.service.c_str(), "account", entry.account.c_str(), kEnd));
  if (error) return core::fail(error_text(error, kNoEntry));
  // A lookup with no error and no value means no item matched.
  if (!value) return core::fail(std::string(kNoEntry));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // Building from pointer and length keeps any embedded NUL bytes. A null pointer gives the empty
  // string.
  return bytes ? std::string(bytes, length) : std::string();
}

core::Result<void> SecretServiceStore::delete_secret(const CredentialEntry& entry) {
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(credential_schema(), nullptr, &error, "service",
                                                      entry.service.c_str(), "account", entry.account.c_str(), kEnd);
  if (error) return core::fail(error_text(error, kNoEntry));
  // A false return with no error means nothing matched.
  if (!removed) return core::fail(std::string(kNoEntry));
  return {};
}

SecretServiceStore& secret_service_store() {
  // Created on the first call and kept for the rest of the process.
  static SecretServiceStore store;
  return store;
}

}  // namespace talmosk::platform
