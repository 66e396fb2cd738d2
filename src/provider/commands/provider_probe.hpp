// What the settings screens ask of the cloud accounts behind the provider
// settings: whether each configured key reaches its provider (the API probe)
// and which models the active profile's provider offers.
//
// Both read the keys through resolve_provider_api_keys (plaintext field,
// __runtimeSecrets, credential store) on every call and keep nothing; a key
// never appears in a document or a text. Each sends its requests one after
// the other on the shared provider HTTP client. Safe from any thread.
#pragma once

#include "core/json.hpp"

namespace talmosk::provider {

// The probe document, always well formed: {"ok", "detail", "providers"}.
// One entry per slot, in slot order, for each slot with a key (one model
// list request: {"id", "detail", "reachable"} plus Gemini's token limits of
// the configured model) or with a credential whose key could not be read
// ("<Label> keychain entry configured but could not be read.", no request).
// A failing credential-store read gives {"ok": false, "detail": <its text>,
// "providers": []} with nothing probed; no entry at all gives "No provider
// credentials configured to probe.".
core::Json probe_provider_apis(const core::Json& settings);

// The model list of the active profile's cloud provider as a success
// envelope: {"success": true, "models": [...]} or {"success": false,
// "error"}. A local-only profile, a credential-store failure (either slot),
// a service other than "openai"/"gemini", a missing key (with texts that say
// "keychain" or "not configured") and the list's own failure are the errors.
core::Json read_available_models(const core::Json& settings);

}  // namespace talmosk::provider
