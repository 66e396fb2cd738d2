/*
 * Reads a run's contract and the app settings to pick the model id, the provider profile id and
 * the profile columns recorded for a run. Every lookup goes through trimmed_text_at, which yields
 * only strings that are non-empty after trimming, so blank or non-string values fall through to
 * the next source or to null. run_contract_of may return null, and trimmed_text_at accepts that,
 * so a missing runContract needs no separate check.
 */
#include "telemetry/run_contract.hpp"

#include <array>
#include <optional>

#include "core/unicode.hpp"

namespace talmosk::telemetry {
namespace {

// A null object yields nothing, which lets callers pass run_contract_of's result directly.
std::optional<std::string> trimmed_text_at(const core::Json* object, std::string_view key) {
  if (!object) return std::nullopt;
  const core::Json* value = core::find_key(*object, key);
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

const core::Json* run_contract_of(const core::Json& source) { return core::find_key(source, "runContract"); }

}  // namespace

std::string resolve_run_model_id(const core::Json& settings_source, const core::Json& contract_source,
                                 std::string_view fallback) {
  // The contract's model wins over every setting, including a Gemini selection.
  if (auto model = trimmed_text_at(run_contract_of(contract_source), "modelId")) return *model;
  const core::Json* settings = core::find_key(settings_source, "settings");
  if (!settings) return std::string(fallback);
  // The service name is compared as it stands. When it does not match, or activeGeminiModel is
  // blank, the loop below still runs.
  if (core::string_at(*settings, "apiService") == "gemini") {
    if (auto model = trimmed_text_at(settings, "activeGeminiModel")) return *model;
  }
  // The API model is tried before the local model; the first non-blank one is returned.
  for (const std::string_view key : {"activeApiModel", "activeLocalModelId"}) {
    if (auto model = trimmed_text_at(settings, key)) return *model;
  }
  return std::string(fallback);
}

std::string run_contract_provider_profile_id(const core::Json& contract_source, std::string_view fallback) {
  return trimmed_text_at(run_contract_of(contract_source), "providerProfileId").value_or(std::string(fallback));
}

core::Json run_contract_profile_columns(const core::Json& contract_source) {
  constexpr std::array<std::string_view, 4> kKeys = {"harnessProfileId", "modelBehaviorProfileId",
                                                      "effectiveProfileHash", "localePairId"};
  core::Json columns = core::Json::object();
  const core::Json* contract = run_contract_of(contract_source);
  for (const std::string_view key : kKeys) {
    auto text = trimmed_text_at(contract, key);
    // A missing or blank value becomes null, so all four keys are always present in the result.
    columns[std::string(key)] = text ? core::Json(*text) : core::Json(nullptr);
  }
  return columns;
}

}  // namespace talmosk::telemetry
