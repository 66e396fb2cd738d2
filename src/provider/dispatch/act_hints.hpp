// The JSON readers of the per-call hints a compiled context carries:
// ProviderRetryHints for the retry router, LocalAdapterHints with its
// LocalSamplingHints for the local server adapter.
//
// Each reads a JSON object by exact key (other keys skipped, absent fields at
// their defaults) or an array by position in field order (missing trailing
// elements at their defaults, an extra element an error); any other value is
// an error. Null leaves a retry hint unset and is an error everywhere else;
// integers take no fraction, exponent or sign. One bad field fails the whole
// record: no reader returns a partly read record. Pure; safe from any thread.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "provider/client/provider_request.hpp"

namespace talmosk::provider {

// maxAttempts (u32), budgetMs (u64), baseDelayMs (u64), each optional.
core::Result<ProviderRetryHints> deserialize_provider_retry_hints(const core::Json& value);

// topP, minP, repeatPenalty (f64) and repeatLastN (u32); defaults 0.9, 0.05,
// 1.18, 256.
core::Result<LocalSamplingHints> deserialize_local_sampling_hints(const core::Json& value);

// sampling (a LocalSamplingHints), truncationRetryOnLength (bool, false),
// truncationRetryMaxTokensMultiplier (f64, 1.25).
core::Result<LocalAdapterHints> deserialize_local_adapter_hints(const core::Json& value);

// The record reader's member reader for a nested LocalSamplingHints.
core::Result<void> read_member(LocalSamplingHints& out, const core::Json& value);

}  // namespace talmosk::provider
