/*
 * Applies the settings secret rules by walking kSecretSlots in order over a settings value taken
 * by copy. For each slot, attach_slot moves a plaintext key into __runtimeSecrets and then
 * replaces it with the secret the ref field names. The migrate and take rules edit only each
 * slot's named fields. All credential store access goes through provider_secrets.
 */
#include "platform/settings_secrets.hpp"

#include <optional>
#include <utility>

#include "core/unicode.hpp"

namespace talmosk::platform {
namespace {

std::string configured_flag(const SecretSlotFields& slot) {
  // For example, slot "openai" gives "openaiSecretConfigured".
  return std::string(slot.slot_id) + "SecretConfigured";
}

// Removes the slot's key field and answers the key when it held a non-empty
// string.
std::optional<std::string> take_plaintext_key(core::Json& settings, const SecretSlotFields& slot) {
  std::optional<std::string> key = core::string_at(settings, slot.key_field);
  // The field is erased whatever string_at found, so it goes even when it held no usable key.
  settings.erase(std::string(slot.key_field));
  // An empty key is reported as none, so nothing goes into __runtimeSecrets for it.
  if (key && key->empty()) return std::nullopt;
  return key;
}

core::Result<void> put_runtime_secret(core::Json& settings, const SecretSlotFields& slot, std::string secret) {
  // This is the only place __runtimeSecrets is created, so it appears only when a key goes into
  // it.
  auto runtime = runtime_secrets_object(settings);
  if (!runtime) return core::fail(runtime.error());
  (**runtime)[std::string(slot.runtime_key)] = std::move(secret);
  return {};
}

core::Result<void> attach_slot(core::Json& settings, const SecretSlotFields& slot) {
  const std::optional<std::string> plaintext = take_plaintext_key(settings, slot);
  if (plaintext) {
    if (auto put = put_runtime_secret(settings, slot, *plaintext); !put) return put;
  }
  const std::optional<std::string> ref = core::string_at(settings, slot.ref_field);
  // With no ref, or an empty one, a plaintext key already placed stays as the slot's runtime
  // secret.
  if (!ref || ref->empty()) return {};
  auto stored = load_provider_secret(*ref);
  if (stored) return put_runtime_secret(settings, slot, std::move(*stored));
  // An unreadable ref is ignored when the plaintext key already supplied a runtime secret.
  if (plaintext) return {};
  // The message quotes the ref as written, not its normalised form.
  return core::fail(std::string(slot.label) + " keychain entry \"" + *ref + "\" could not be read: " + stored.error());
}

}  // namespace

core::Json strip_settings_secrets(core::Json settings) {
  if (!settings.is_object()) return settings;
  for (const SecretSlotFields& slot : kSecretSlots) settings.erase(std::string(slot.key_field));
  settings.erase(std::string(kRuntimeSecretsKey));
  return settings;
}

core::Result<core::Json*> runtime_secrets_object(core::Json& settings) {
  const std::string key(kRuntimeSecretsKey);
  // The contains check keeps an existing value. An existing value of another type is reported
  // below and left unchanged.
  if (!settings.contains(key)) settings[key] = core::Json::object();
  core::Json& runtime = settings[key];
  if (!runtime.is_object()) return core::fail("runtime secrets must be an object");
  return &runtime;
}

core::Result<core::Json> attach_keychain_runtime_secrets(core::Json settings) {
  if (!settings.is_object()) return settings;
  for (const SecretSlotFields& slot : kSecretSlots) {
    // The first failing slot ends the call. Work done on earlier slots is lost with the local
    // copy.
    if (auto attached = attach_slot(settings, slot); !attached) return core::fail(attached.error());
  }
  return settings;
}

core::Result<MigratedSettings> migrate_settings_secrets_to_keychain(core::Json settings, std::string_view time_text) {
  MigratedSettings migrated{std::move(settings), {}};
  if (!migrated.settings.is_object()) return migrated;
  for (const SecretSlotFields& slot : kSecretSlots) {
    const std::optional<std::string> key = core::string_at(migrated.settings, slot.key_field);
    // Absent, empty or non-text key fields are skipped and stay as they are.
    if (!key || key->empty()) continue;
    auto record = save_provider_secret(slot.provider_id, *key, kDefaultSecretAccount, time_text);
    // Only the error is returned. Earlier slots' edits are lost with the copy, but their secrets
    // stay in the store.
    if (!record) return core::fail(record.error());
    migrated.settings[std::string(slot.ref_field)] = record->secret_ref;
    // The key field is removed only after the verified save has succeeded.
    migrated.settings.erase(std::string(slot.key_field));
    migrated.records.push_back(std::move(*record));
  }
  return migrated;
}

TakenSecretRefs take_settings_secret_refs(core::Json settings) {
  TakenSecretRefs taken{std::move(settings), {}};
  if (!taken.settings.is_object()) return taken;
  for (const SecretSlotFields& slot : kSecretSlots) {
    const std::optional<std::string> ref = core::string_at(taken.settings, slot.ref_field);
    // A blank ref is not collected, but its fields are still reset. A collected ref is normalised,
    // so " keychain:openai:default " gives "openai:default".
    if (ref && !core::is_blank(*ref)) taken.refs.push_back(normalize_secret_ref(*ref));
    // These three fields are set for every slot, even one that had no ref, so all of them exist
    // afterwards.
    taken.settings[std::string(slot.ref_field)] = nullptr;
    taken.settings[configured_flag(slot)] = false;
    taken.settings[std::string(slot.key_field)] = "";
  }
  taken.settings.erase(std::string(kRuntimeSecretsKey));
  return taken;
}

}  // namespace talmosk::platform
