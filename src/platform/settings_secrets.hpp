// The secret fields of a project's settings document and the rules that take
// them out, move them into the credential store, or hand them to one provider
// call.
//
// A settings document may hold a provider key in two forms per key slot: a
// plaintext key field ("apiKey", "geminiApiKey") and a ref field naming a
// credential-store entry ("openaiSecretRef", "geminiSecretRef"). A third
// field, "__runtimeSecrets", carries the keys of one provider call and must
// never reach disk, a log or the page. Every rule here leaves a value that is
// not a JSON object unchanged, and every field it does not name untouched.
//
// Pure functions over their arguments apart from the credential store;
// safe to call from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/provider_secrets.hpp"

namespace talmosk::platform {

inline constexpr std::string_view kRuntimeSecretsKey = "__runtimeSecrets";

// The secret fields of one provider key slot.
struct SecretSlotFields {
  std::string_view slot_id;      // also the stem of the "<slot>SecretConfigured" flag
  std::string_view runtime_key;  // its key inside __runtimeSecrets
  std::string_view key_field;    // plaintext key
  std::string_view ref_field;    // secret ref
  std::string_view provider_id;  // provider id a moved key is stored under
  std::string_view label;        // name in messages
};

// The slots, in the order every rule walks them.
inline constexpr std::array<SecretSlotFields, 2> kSecretSlots{{
    {"openai", "openai", "apiKey", "openaiSecretRef", "openai", "OpenAI"},
    {"gemini", "gemini", "geminiApiKey", "geminiSecretRef", "gemini", "Gemini"},
}};

// Removes every slot's plaintext key field and __runtimeSecrets. Ref fields
// and configured flags stay.
core::Json strip_settings_secrets(core::Json settings);

// The __runtimeSecrets object of `settings` (an object), added empty when
// missing. Error: "runtime secrets must be an object" when it holds another
// type. The pointer lives as long as `settings` is not restructured.
core::Result<core::Json*> runtime_secrets_object(core::Json& settings);

// A copy of the settings for one provider call: each slot's plaintext key
// field removed and its key, if any, put into __runtimeSecrets; a readable
// ref field's secret replaces the plaintext key. A ref that cannot be read
// is ignored when the slot had a plaintext key, and otherwise fails the call
// with: <label> keychain entry "<ref as written>" could not be read: <error>.
// __runtimeSecrets is created only when a key goes into it.
core::Result<core::Json> attach_keychain_runtime_secrets(core::Json settings);

struct MigratedSettings {
  core::Json settings;
  std::vector<ProviderSecretRecord> records;  // in slot order
};

// Moves each non-empty plaintext key (not trimmed) into the store under
// "<provider>:default" with `time_text`, sets the ref field to the record's
// ref and removes the key field. Other key fields (absent, empty, not text)
// are left alone, __runtimeSecrets too. The first failing save ends the call
// with its error; keys stored before it stay stored.
core::Result<MigratedSettings> migrate_settings_secrets_to_keychain(core::Json settings, std::string_view time_text);

struct TakenSecretRefs {
  core::Json settings;
  std::vector<std::string> refs;  // normalised, in slot order
};

// Collects each slot's non-blank ref (normalised), then sets the ref field to
// null, the "<slot>SecretConfigured" flag to false and the key field to "";
// finally removes __runtimeSecrets. The caller deletes the listed entries.
TakenSecretRefs take_settings_secret_refs(core::Json settings);

}  // namespace talmosk::platform
