// The provider profile catalog and the resolution of one call's profile,
// model, adapters, cloud slot and local server address from a project's
// provider settings.
//
// Settings are read leniently: a "text setting" is a JSON string that is not
// blank after Unicode white-space trimming, used trimmed; anything else counts
// as unset and falls back to a default. Every function here is total (no
// settings object makes it fail), pure apart from the test-only override of
// the cloud origins, and safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"

namespace talmosk::provider {

// One row of the fixed catalog.
struct ProviderProfile {
  std::string_view id{};
  std::string_view label{};
  std::string_view description{};
  std::string_view mode{};  // "api", "local" or "hybrid": what the router dispatches on
  std::string_view production_adapter_id{};
  std::string_view probe_adapter_id{};
  std::string_view setup_hint{};
  std::optional<std::string_view> api_service{};
  std::optional<std::string_view> secret_slot{};  // a slot id of provider_keys.hpp
  bool requires_local_server = false;
  std::optional<std::uint64_t> context_window_tokens{};
  bool supports_native_tool_calling = false;
};

inline constexpr std::string_view kFakeProfileId = "fake:v1";

// The four rows, in the order the settings screen lists them. "fake:v1" is
// served by resolution but deliberately not listed.
extern const std::array<ProviderProfile, 4> kProviderProfiles;

// The row whose id equals `id` byte for byte, or nullptr.
const ProviderProfile* find_provider_profile(std::string_view id);

// {id, label, description, mode, productionAdapterId, probeAdapterId,
// setupHint, supportsNativeToolCalling} plus apiService, secretSlot and
// contextWindowTokens when the row has them and requiresLocalServer only when
// true.
core::Json provider_profile_to_json(const ProviderProfile& profile);

// The text setting under `key` (trimmed), or nothing.
std::optional<std::string> read_text_setting(const core::Json& settings, std::string_view key);

// The text setting under `key`, else `fallback`.
std::string read_setting_text_or(const core::Json& settings, std::string_view key, std::string_view fallback);

// A decimal setting or variable: one optional leading "+" then ASCII digits
// only, at most `max`; anything else (blanks, "-", the empty text, overflow)
// is nothing.
std::optional<std::uint64_t> parse_plus_decimal(std::string_view text, std::uint64_t max);

// The profile id the older keys imply: "fake:v1" when useFakeProvider is
// exactly JSON true; "local:v1" / "hybrid:v1" by aiProvider; else
// "gemini:v1" when apiService is "gemini", otherwise "openai:v1".
std::string derive_provider_profile_id(const core::Json& settings);

struct ResolvedProviderProfile {
  std::string profile_id{};
  std::string model_id{};
  std::string production_adapter_id{};
  std::string probe_adapter_id{};
  std::string mode{};
  // True when an explicit providerProfileId gave way to the id the older
  // keys derive (they disagree and the settings hold the key aiProvider).
  bool legacy_profile_override = false;
};

// Profile, model, adapters and mode of one call. An explicit id outside the
// catalog stays the id and runs on the OpenAI adapters in mode "api".
ResolvedProviderProfile resolve_provider_profile(const core::Json& settings);

// The model name sent to the local server: the trimmed name of the first
// `models` element whose id equals activeLocalModelId, else that id, else
// "llama".
std::string resolve_local_model_name(const core::Json& settings);

// The cloud service the older keys imply: apiService when set (any name),
// "gemini" for a Gemini-only model choice or a modelId beginning "gemini",
// else "openai".
std::string infer_api_service(const core::Json& settings);

// The cloud slot id whose key a call on `profile` needs ("openai" or
// "gemini" for the cloud adapters; infer_api_service for the hybrid one;
// apiService or "openai" otherwise). Callers check the id against the slot
// table: it may name no slot.
std::string resolve_provider_slot(const ResolvedProviderProfile& profile, const core::Json& settings);

struct LocalServerSettings {
  std::string ai_provider{};
  std::string api_service{};
  std::string local_server_host{};
  std::uint16_t local_server_port = 8080;
  std::string active_api_model{};
  std::string active_gemini_model{};
};

LocalServerSettings read_local_server_settings(const core::Json& settings);

// "http://" + host + ":" + port, without a trailing slash; fails with
// "Invalid local server host: <host>." when the host is not a host
// (local_server_host.hpp).
core::Result<std::string> local_server_base_url(const core::Json& settings);

// The fixed HTTPS origin of a cloud slot's API ("openai" or "gemini"), with
// no path; nothing for any other slot. Not a setting: keys only ever go to
// these origins.
std::optional<std::string> cloud_api_base_url(std::string_view slot_id);

// Tests only: points both cloud origins at a local test double for the
// object's lifetime, then puts back the origins it replaced (so scopes
// nest). Not thread-safe against concurrent calls; install it before the
// calls under test start.
class ScopedCloudApiBaseUrls {
 public:
  ScopedCloudApiBaseUrls(std::string openai_origin, std::string gemini_origin);
  ~ScopedCloudApiBaseUrls();
  ScopedCloudApiBaseUrls(const ScopedCloudApiBaseUrls&) = delete;
  ScopedCloudApiBaseUrls& operator=(const ScopedCloudApiBaseUrls&) = delete;

 private:
  std::optional<std::pair<std::string, std::string>> previous_{};
};

}  // namespace talmosk::provider
