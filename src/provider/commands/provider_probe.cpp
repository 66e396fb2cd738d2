/*
 * Probes the models API of each configured provider slot, and reads the active profile's cloud
 * model list. Both start from resolve_provider_api_keys, which maps slot ids to keys. A slot
 * without a key is never sent a request. The probe walks kProviderSlots in order: Gemini gets an
 * entry with token limits and every other slot a plain reachability entry. The model read picks
 * one slot from the resolved profile and lists only its models.
 */
#include "provider/commands/provider_probe.hpp"

#include <string>
#include <utility>

#include "provider/client/catalog.hpp"
#include "provider/client/provider_keys.hpp"
#include "provider/commands/cloud_model_lists.hpp"
#include "provider/wire/model_lists.hpp"

namespace talmosk::provider {
namespace {

using core::Json;

// This entry is used both for a slot whose list request failed and for one whose stored key could
// not be read; the detail carries the error text.
Json unreachable_entry(std::string_view slot_id, std::string detail) {
  return Json{{"id", slot_id}, {"detail", std::move(detail)}, {"reachable", false}};
}

// For example, 3 models gives "Models API reachable (3 models).".
std::string reachable_detail(std::size_t model_count) {
  return "Models API reachable (" + std::to_string(model_count) + " models).";
}

// Gemini's single list request also supplies the input and output token limits of the slot's
// active model. Each limit is added only when it is found. With no active model, the id searched
// for is empty.
Json probe_gemini(const Json& settings, std::string_view key) {
  auto payload = list_gemini_models(key);
  if (!payload) return unreachable_entry("gemini", std::move(payload.error()));
  const std::size_t count = gemini_model_entries(*payload).size();
  const std::string model_id = read_slot_active_model(settings, "gemini").value_or("");
  const GeminiTokenLimits limits = find_gemini_token_limits(*payload, model_id);
  Json entry{{"id", "gemini"}, {"detail", reachable_detail(count)}, {"reachable", true}};
  if (limits.input) entry["inputTokenLimit"] = *limits.input;
  if (limits.output) entry["outputTokenLimit"] = *limits.output;
  return entry;
}

Json probe_slot(std::string_view slot_id, std::string_view key) {
  auto models = list_cloud_models(slot_id, key);
  if (!models) return unreachable_entry(slot_id, std::move(models.error()));
  return Json{{"id", slot_id}, {"detail", reachable_detail(models->size())}, {"reachable", true}};
}

Json failed_models(std::string error) { return Json{{"success", false}, {"error", std::move(error)}}; }

}  // namespace

Json probe_provider_apis(const Json& settings) {
  auto keys = resolve_provider_api_keys(settings);
  // A key-read failure stops everything: no slot is probed and "providers" is an empty array.
  if (!keys) return Json{{"ok", false}, {"detail", std::move(keys.error())}, {"providers", Json::array()}};
  Json providers = Json::array();
  for (const ProviderSlot& slot : kProviderSlots) {
    const auto key = keys->find(slot.slot_id);
    if (key == keys->end()) {
      // A slot with no key is skipped silently unless the settings show a credential for it, which
      // means its stored key could not be read.
      if (has_slot_credential(settings, slot.slot_id)) {
        providers.push_back(unreachable_entry(
            slot.slot_id, std::string(slot.label) + " keychain entry configured but could not be read."));
      }
      continue;
    }
    providers.push_back(slot.slot_id == "gemini" ? probe_gemini(settings, key->second)
                                                 : probe_slot(slot.slot_id, key->second));
  }
  // The list is empty only when no slot had a key or a credential, so "ok" is false even though
  // the document is well formed.
  if (providers.empty()) {
    return Json{{"ok", false}, {"detail", "No provider credentials configured to probe."}, {"providers", providers}};
  }
  return Json{{"ok", true}, {"detail", "Provider APIs probed."}, {"providers", std::move(providers)}};
}

Json read_available_models(const Json& settings) {
  const ResolvedProviderProfile profile = resolve_provider_profile(settings);
  // A local production adapter has no cloud list, so the answer is an error before any key is
  // read.
  if (profile.production_adapter_id == "local") {
    return failed_models("Cloud model list is not available for local-only provider profile.");
  }
  const std::string service = resolve_provider_slot(profile, settings);
  // Keys come before the service check: a broken reference is the answer
  // even when the service named no cloud provider.
  auto keys = resolve_provider_api_keys(settings);
  if (!keys) return failed_models(std::move(keys.error()));
  // A service name that matches no registered slot is an error naming both the profile id and the
  // service.
  const ProviderSlot* slot = find_provider_slot(service);
  if (slot == nullptr) {
    return failed_models("No cloud provider registered for profile \"" + profile.profile_id + "\" (apiService \"" +
                         service + "\").");
  }
  const auto key = keys->find(slot->slot_id);
  // The two missing-key texts are told apart by whether the settings show a stored credential for
  // the slot.
  if (key == keys->end()) {
    const std::string label(slot->label);
    return failed_models(has_slot_credential(settings, slot->slot_id)
                             ? label + " API key is in keychain settings but could not be loaded. Save to Keychain "
                                       "again or paste the key and use Load Models."
                             : label + " API key is not configured. Paste your key and click Save to Keychain, then "
                                       "Load Models.");
  }
  auto models = list_cloud_models(slot->slot_id, key->second);
  if (!models) return failed_models(std::move(models.error()));
  return Json{{"success", true}, {"models", std::move(*models)}};
}

}  // namespace talmosk::provider
