// Provider key slots and the keys of one call.
//
// A cloud provider is reached through a slot, a named place for one API key.
// The slot table is the one the settings-secret rules of the platform layer
// walk (platform::kSecretSlots), so both sides always agree on the fields. A
// key may sit in the plaintext settings field, in the per-call
// __runtimeSecrets object, or in the credential store behind a secret ref.
//
// Keys are returned to the caller only; nothing here logs, caches or puts a
// key into an error text. Stateless apart from the credential store; safe to
// call from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/settings_secrets.hpp"

namespace talmosk::provider {

using ProviderSlot = platform::SecretSlotFields;
inline constexpr const auto& kProviderSlots = platform::kSecretSlots;

// The slot row whose id equals `slot_id` byte for byte, or nullptr.
const ProviderSlot* find_provider_slot(std::string_view slot_id);

// Slot id → key. A slot without a key has no entry.
using ProviderApiKeys = std::map<std::string, std::string, std::less<>>;

// One key per slot, walked in table order: the plaintext key field (trimmed),
// else the __runtimeSecrets entry (trimmed), else the secret named by the ref
// field, exactly as stored (a blank secret leaves the slot without a key).
// The first credential-store failure fails the whole resolution with the
// store's text. Reads the store on every call; nothing is cached.
core::Result<ProviderApiKeys> resolve_provider_api_keys(const core::Json& settings);

// Whether the slot has a ref or a plaintext key configured (not blank). Never
// reads the credential store or __runtimeSecrets; unknown slot ids give false.
bool has_slot_credential(const core::Json& settings, std::string_view slot_id);

}  // namespace talmosk::provider
