/*
 * Derives a consult turn's context window and orchestration record from the provider settings.
 * resolve_consult_context_window resolves the provider profile and takes the window from settings,
 * the catalogue or a fixed default. It then decides whether a local adapter is in use and builds a
 * JSON record with fixed consult hints. The local-adapter flag feeds both the reasoning-summary
 * hint and whether localAdapterHints is an object or null.
 */
#include "consult_compile/orchestration.hpp"

#include "consult_compile/data.hpp"
#include "core/unicode.hpp"
#include "provider/client/catalog.hpp"

namespace talmosk::consult_compile {
namespace {

using core::Json;

constexpr std::uint32_t kDefaultContextWindow = 128000;

// Falls back to 128000 when the profile id is not in the catalogue or its row carries no window.
std::uint32_t default_context_window(std::string_view profile_id) {
  const provider::ProviderProfile* row = provider::find_provider_profile(profile_id);
  if (row == nullptr || !row->context_window_tokens) return kDefaultContextWindow;
  return static_cast<std::uint32_t>(*row->context_window_tokens);
}

// Only profiles in local or hybrid mode can use the adapter. A non-blank activeLocalModelId then
// settles it; otherwise it depends on whether a local model name resolves.
bool resolve_local_adapter(const Json& settings, const provider::ResolvedProviderProfile& profile) {
  if (profile.mode != "local" && profile.mode != "hybrid") return false;
  if (!core::is_blank(text_member(settings, "activeLocalModelId"))) return true;
  return !provider::resolve_local_model_name(settings).empty();
}

// Order matters: the fake-provider flag and an aiProvider of local (or hybrid with an adapter)
// turn the summary off before the profile id is tested. A non-string aiProvider skips those two
// checks.
bool reasoning_summary_enabled(const Json& settings, std::string_view profile_id, bool local_adapter) {
  if (core::bool_at(settings, "useFakeProvider") == true) return false;
  const Json* ai_provider = core::find_key(settings, "aiProvider");
  const std::string_view provider_name = text_or_empty(ai_provider);
  if (ai_provider != nullptr && ai_provider->is_string()) {
    if (provider_name == "local") return false;
    if (provider_name == "hybrid" && local_adapter) return false;
  }
  return profile_id.starts_with("cloud-") || profile_id == "openai:v1" || profile_id == "gemini:v1";
}

}  // namespace

ConsultOrchestrationResult resolve_consult_context_window(const Json& settings) {
  const provider::ResolvedProviderProfile profile = provider::resolve_provider_profile(settings);
  std::uint32_t window = default_context_window(profile.profile_id);
  // A local server window wins over a probed one; each is cast to 32 bits.
  if (auto local = non_negative_integer_at(settings, "localServerContextWindowTokens")) {
    window = static_cast<std::uint32_t>(*local);
  } else if (auto probed = non_negative_integer_at(settings, "probedContextWindowTokens")) {
    window = static_cast<std::uint32_t>(*probed);
  }
  const bool local_adapter = resolve_local_adapter(settings, profile);
  const Json hints{{"task", "consult"},
                   {"temperature", 0.4},
                   {"maxTokensMultiplier", 1.0},
                   {"reasoningSummaryEnabled", reasoning_summary_enabled(settings, profile.profile_id, local_adapter)}};
  // Turns without a local adapter carry an explicit null under localAdapterHints rather than
  // omitting the key.
  const Json local_hints = local_adapter ? Json{{"preferSingleUserMessage", false},
                                                {"samplingTemperature", 0.4},
                                                {"maxOutputTokensCap", nullptr}}
                                         : Json(nullptr);
  // maxOutputTokens is fixed at 8192 whatever the profile.
  Json orchestration{{"orchestrationHints", hints},
                     {"maxOutputTokens", 8192},
                     {"harnessProfileId", "consult-default"},
                     {"providerProfileId", profile.profile_id},
                     {"modelBehaviorProfileId", profile.model_id},
                     {"effectiveProfileHash", "native-consult-" + profile.profile_id},
                     {"localAdapterHints", local_hints},
                     {"modelLayerHints", nullptr}};
  return {std::move(orchestration), window, local_adapter};
}

}  // namespace talmosk::consult_compile
