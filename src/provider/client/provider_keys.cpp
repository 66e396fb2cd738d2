/*
 * Resolves cloud API keys per slot from the settings. It looks in three places in a fixed order
 * and stops at the first that yields text. Only the last place reaches the credential store, and
 * only that store's failure turns the result into an error. resolve_provider_api_keys runs this
 * lookup for every slot, while has_slot_credential only checks the two settings fields.
 */
#include "provider/client/provider_keys.hpp"

#include <optional>

#include "core/unicode.hpp"
#include "platform/provider_secrets.hpp"
#include "provider/client/catalog.hpp"

namespace talmosk::provider {

using core::Json;

namespace {

// The key a slot holds, none when it has none; an error only when the
// credential store cannot be read.
core::Result<std::optional<std::string>> resolve_slot_key(const Json& settings, const ProviderSlot& slot) {
  // The plaintext field wins over the runtime secrets and the ref, so a slot with a plaintext key
  // never touches the credential store.
  if (auto plain = read_text_setting(settings, slot.key_field)) return plain;
  const Json* runtime = core::find_key(settings, platform::kRuntimeSecretsKey);
  if (runtime != nullptr && runtime->is_object()) {
    if (auto key = read_text_setting(*runtime, slot.runtime_key)) return key;
  }
  const auto ref = read_text_setting(settings, slot.ref_field);
  if (!ref) return std::optional<std::string>();
  auto secret = platform::load_provider_secret(*ref);
  if (!secret) return core::fail(std::move(secret.error()));
  // A stored secret that is blank counts as no key, not as an error.
  if (core::is_blank(*secret)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*secret));
}

}  // namespace

const ProviderSlot* find_provider_slot(std::string_view slot_id) {
  for (const ProviderSlot& slot : kProviderSlots) {
    if (slot.slot_id == slot_id) return &slot;
  }
  return nullptr;
}

core::Result<ProviderApiKeys> resolve_provider_api_keys(const Json& settings) {
  ProviderApiKeys keys;
  for (const ProviderSlot& slot : kProviderSlots) {
    auto key = resolve_slot_key(settings, slot);
    if (!key) return core::fail(std::move(key.error()));
    if (*key) keys.emplace(std::string(slot.slot_id), std::move(**key));
  }
  return keys;
}

bool has_slot_credential(const Json& settings, std::string_view slot_id) {
  const ProviderSlot* slot = find_provider_slot(slot_id);
  if (slot == nullptr) return false;
  return read_text_setting(settings, slot->ref_field) || read_text_setting(settings, slot->key_field);
}

}  // namespace talmosk::provider
