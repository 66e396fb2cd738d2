// The readers of a run's contract that every run record uses: which model
// and which provider profile a run ran under, and its four profile columns.
// A run's result carries its contract under `runContract`; the readers take
// only texts that are non-empty after trimming, trimmed.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::telemetry {

// First match: runContract.modelId of `contract_source`; the fallback when
// `settings_source` has no `settings`; settings.activeGeminiModel when
// settings.apiService is exactly "gemini"; settings.activeApiModel;
// settings.activeLocalModelId; the fallback unchanged.
std::string resolve_run_model_id(const core::Json& settings_source, const core::Json& contract_source,
                                 std::string_view fallback);

// runContract.providerProfileId, else the fallback unchanged.
std::string run_contract_provider_profile_id(const core::Json& contract_source, std::string_view fallback);

// {harnessProfileId, modelBehaviorProfileId, effectiveProfileHash,
// localePairId}, each the runContract's text or null.
core::Json run_contract_profile_columns(const core::Json& contract_source);

}  // namespace talmosk::telemetry
