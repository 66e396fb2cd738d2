/*
 * Maps the app's settings JSON to a provider profile, a model and adapter ids, and serves the
 * fixed profile table to the page. resolve_provider_profile takes the profile id from
 * providerProfileId or derives it from aiProvider and apiService. It then picks the model and
 * copies the adapter ids and mode from the matching table row. Text settings are read trimmed, and
 * a blank value counts as absent, so every default covers blank values as well as missing ones.
 * Cloud base URLs use fixed origins unless a ScopedCloudApiBaseUrls is alive; its override sits in
 * one mutex-guarded process-wide slot.
 */
#include "provider/client/catalog.hpp"

#include <mutex>

#include "core/unicode.hpp"
#include "provider/client/commands.hpp"
#include "provider/client/local_server_host.hpp"

namespace talmosk::provider {

using core::Json;

// find_provider_profile and list_provider_profiles walk these rows in order, so the list reply
// keeps this order.
const std::array<ProviderProfile, 4> kProviderProfiles{{
// The rows come from data/provider_profiles.json, which the page reads as its built-in list too.
#include "provider/client/provider_profiles.inc"
}};

namespace {

constexpr std::string_view kDefaultApiModel = "gpt-4o-mini";
constexpr std::string_view kDefaultGeminiModel = "gemini-2.5-flash";
constexpr std::uint16_t kDefaultLocalPort = 8080;

// activeGeminiModel wins. Otherwise activeApiModel is used, and only when both are blank does the
// default gemini-2.5-flash apply.
std::string gemini_model(const Json& settings) {
  if (auto model = read_text_setting(settings, "activeGeminiModel")) return *model;
  return read_setting_text_or(settings, "activeApiModel", kDefaultGeminiModel);
}

std::string openai_model(const Json& settings) {
  return read_setting_text_or(settings, "activeApiModel", kDefaultApiModel);
}

// Picks the model when no explicit modelId applies. A hybrid profile follows infer_api_service, so
// hybrid with apiService "gemini" takes the Gemini model, while any other profile id not named
// here takes the OpenAI model.
std::string model_for_profile(const std::string& profile_id, const Json& settings) {
  if (profile_id == kFakeProfileId) return "fake-model";
  if (profile_id == "local:v1") return resolve_local_model_name(settings);
  if (profile_id == "gemini:v1") return gemini_model(settings);
  if (profile_id == "hybrid:v1" && infer_api_service(settings) == "gemini") return gemini_model(settings);
  return openai_model(settings);
}

// A string port allows one leading '+' and digits only, up to 65535. For example "+8081" gives
// 8081, while "80a" or "70000" gives 8080. A number outside 0..65535 also falls back to 8080, and
// 0 is accepted.
std::uint16_t read_port(const Json& settings) {
  const Json* port = core::find_key(settings, "localServerPort");
  if (port == nullptr) return kDefaultLocalPort;
  if (port->is_string()) {
    const auto parsed = parse_plus_decimal(port->get_ref<const std::string&>(), 65535);
    return parsed ? static_cast<std::uint16_t>(*parsed) : kDefaultLocalPort;
  }
  const auto number = core::as_i64(*port);
  if (number && *number >= 0 && *number < 65536) return static_cast<std::uint16_t>(*number);
  return kDefaultLocalPort;
}

// The pair holds the OpenAI origin first and the Gemini origin second; an empty optional means the
// built-in origins apply.
struct CloudOrigins {
  std::mutex mutex;
  std::optional<std::pair<std::string, std::string>> override_origins;
};

CloudOrigins& cloud_origins() {
  static CloudOrigins origins;
  return origins;
}

}  // namespace

const ProviderProfile* find_provider_profile(std::string_view id) {
  for (const ProviderProfile& profile : kProviderProfiles) {
    if (profile.id == id) return &profile;
  }
  return nullptr;
}

Json provider_profile_to_json(const ProviderProfile& profile) {
  Json out = {{"id", profile.id},
              {"label", profile.label},
              {"description", profile.description},
              {"mode", profile.mode},
              {"productionAdapterId", profile.production_adapter_id},
              {"probeAdapterId", profile.probe_adapter_id},
              {"setupHint", profile.setup_hint},
              {"supportsNativeToolCalling", profile.supports_native_tool_calling}};
  if (profile.api_service) out["apiService"] = *profile.api_service;
  if (profile.secret_slot) out["secretSlot"] = *profile.secret_slot;
  if (profile.requires_local_server) out["requiresLocalServer"] = true;
  if (profile.context_window_tokens) out["contextWindowTokens"] = *profile.context_window_tokens;
  return out;
}

Json list_provider_profiles() {
  Json profiles = Json::array();
  for (const ProviderProfile& profile : kProviderProfiles) profiles.push_back(provider_profile_to_json(profile));
  return Json{{"ok", true}, {"profiles", std::move(profiles)}};
}

// Tests value*10+digit <= max as value <= (max-digit)/10, so the arithmetic never overflows. With
// max 65535, "65535" passes, but "65536" fails at its last digit because 6553 > 6552. A lone "+"
// gives none.
std::optional<std::uint64_t> parse_plus_decimal(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A missing, non-string or blank value gives none; otherwise the trimmed text is returned.
std::optional<std::string> read_text_setting(const Json& settings, std::string_view key) {
  const Json* value = core::find_key(settings, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string read_setting_text_or(const Json& settings, std::string_view key, std::string_view fallback) {
  if (auto text = read_text_setting(settings, key)) return std::move(*text);
  return std::string(fallback);
}

std::string derive_provider_profile_id(const Json& settings) {
  // useFakeProvider must be the boolean true; the string "true" does not count.
  if (core::bool_at(settings, "useFakeProvider") == true) return std::string(kFakeProfileId);
  const std::string ai_provider = read_setting_text_or(settings, "aiProvider", "api");
  if (ai_provider == "local") return "local:v1";
  if (ai_provider == "hybrid") return "hybrid:v1";
  // Any apiService other than "gemini", unknown values included, gives openai:v1. An aiProvider
  // other than local or hybrid is handled as api.
  return read_setting_text_or(settings, "apiService", "openai") == "gemini" ? "gemini:v1" : "openai:v1";
}

ResolvedProviderProfile resolve_provider_profile(const Json& settings) {
  ResolvedProviderProfile resolved;
  const auto explicit_id = read_text_setting(settings, "providerProfileId");
  // An explicit hybrid:v1 is always honoured. Any other explicit id is replaced, and the override
  // flagged, when an aiProvider member of any type exists and derives a different id. For example,
  // providerProfileId "openai:v1" with aiProvider "local" resolves to local:v1.
  if (explicit_id && *explicit_id == "hybrid:v1") {
    resolved.profile_id = *explicit_id;
  } else if (explicit_id) {
    std::string derived = derive_provider_profile_id(settings);
    const bool has_ai_provider = core::find_key(settings, "aiProvider") != nullptr;
    resolved.legacy_profile_override = derived != *explicit_id && has_ai_provider;
    resolved.profile_id = resolved.legacy_profile_override ? std::move(derived) : *explicit_id;
  } else {
    resolved.profile_id = derive_provider_profile_id(settings);
  }

  auto explicit_model = read_text_setting(settings, "modelId");
  // modelId is ignored after an override, so the model follows the derived profile.
  resolved.model_id = (!resolved.legacy_profile_override && explicit_model)
                          ? std::move(*explicit_model)
                          : model_for_profile(resolved.profile_id, settings);

  if (const ProviderProfile* row = find_provider_profile(resolved.profile_id)) {
    resolved.production_adapter_id = row->production_adapter_id;
    resolved.probe_adapter_id = row->probe_adapter_id;
    resolved.mode = row->mode;
  } else {
    // An id with no table row gets the fake adapter when it equals kFakeProfileId and the openai
    // adapter otherwise, in both cases in api mode.
    const std::string_view adapter = resolved.profile_id == kFakeProfileId ? "fake" : "openai";
    resolved.production_adapter_id = adapter;
    resolved.probe_adapter_id = adapter;
    resolved.mode = "api";
  }
  return resolved;
}

// Answers the trimmed name of the models entry whose id equals activeLocalModelId, passing over
// entries without a usable name. With no match it answers the active id itself, or "llama" when
// none is set. With no active id, an entry lacking an id also matches.
std::string resolve_local_model_name(const Json& settings) {
  const std::string active = read_setting_text_or(settings, "activeLocalModelId", "");
  const Json* models = core::find_key(settings, "models");
  if (models != nullptr && models->is_array()) {
    for (const Json& model : *models) {
      if (core::string_at(model, "id").value_or("") != active) continue;
      if (auto name = read_text_setting(model, "name")) return std::move(*name);
    }
  }
  return active.empty() ? "llama" : active;
}

std::string infer_api_service(const Json& settings) {
  if (auto service = read_text_setting(settings, "apiService")) return std::move(*service);
  // Gemini is inferred when only activeGeminiModel is set, or when modelId starts with "gemini".
  // modelId is read untrimmed here, so " gemini-x" does not match.
  if (read_text_setting(settings, "activeGeminiModel") && !read_text_setting(settings, "activeApiModel")) {
    return "gemini";
  }
  const auto model_id = core::string_at(settings, "modelId");
  if (model_id && model_id->starts_with("gemini")) return "gemini";
  return "openai";
}

std::string resolve_provider_slot(const ResolvedProviderProfile& profile, const Json& settings) {
  // The openai and gemini adapters pick their own slot, and hybrid infers it. Any other adapter id
  // takes apiService, with openai as the default.
  if (profile.production_adapter_id == "openai") return "openai";
  if (profile.production_adapter_id == "gemini") return "gemini";
  if (profile.production_adapter_id == "hybrid") return infer_api_service(settings);
  return read_setting_text_or(settings, "apiService", "openai");
}

LocalServerSettings read_local_server_settings(const Json& settings) {
  return LocalServerSettings{
      .ai_provider = read_setting_text_or(settings, "aiProvider", "api"),
      .api_service = read_setting_text_or(settings, "apiService", "openai"),
      .local_server_host = read_setting_text_or(settings, "localServerHost", "127.0.0.1"),
      .local_server_port = read_port(settings),
      .active_api_model = read_setting_text_or(settings, "activeApiModel", kDefaultApiModel),
      .active_gemini_model = read_setting_text_or(settings, "activeGeminiModel", kDefaultGeminiModel),
  };
}

core::Result<std::string> local_server_base_url(const Json& settings) {
  const LocalServerSettings local = read_local_server_settings(settings);
  return build_local_server_url(local.local_server_host, local.local_server_port, "");
}

std::optional<std::string> cloud_api_base_url(std::string_view slot_id) {
  CloudOrigins& origins = cloud_origins();
  // Holding the lock means a reader sees either the whole override pair or none of it.
  std::lock_guard lock(origins.mutex);
  if (slot_id == "openai") {
    return origins.override_origins ? origins.override_origins->first : "https://api.openai.com";
  }
  if (slot_id == "gemini") {
    return origins.override_origins ? origins.override_origins->second : "https://generativelanguage.googleapis.com";
  }
  return std::nullopt;
}

// Saves the override in force at construction and installs the new pair. The destructor restores
// the saved one, so nested scopes unwind correctly only when they are destroyed in reverse order
// of creation.
ScopedCloudApiBaseUrls::ScopedCloudApiBaseUrls(std::string openai_origin, std::string gemini_origin) {
  CloudOrigins& origins = cloud_origins();
  std::lock_guard lock(origins.mutex);
  previous_ = origins.override_origins;
  origins.override_origins.emplace(std::move(openai_origin), std::move(gemini_origin));
}

ScopedCloudApiBaseUrls::~ScopedCloudApiBaseUrls() {
  CloudOrigins& origins = cloud_origins();
  std::lock_guard lock(origins.mutex);
  origins.override_origins = previous_;
}

}  // namespace talmosk::provider
