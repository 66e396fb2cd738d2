// The readers that turn a graph's JSON document (a compiled consult turn, a
// prompt preview, a session state) into the pieces of one ProviderRequest,
// the message builder, and the provider output document a graph keeps of a
// reply.
//
// No reader fails: a missing key, a key of another JSON type, an integer out
// of range or a rejected sub-record counts as absent and the stated default
// applies. Integer keys take only JSON integers from 0 to 4294967295 written
// without sign, fraction or exponent; number keys take any JSON number; flag
// keys only booleans. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "provider/wire/provider_message.hpp"
#include "provider/client/provider_request.hpp"

namespace talmosk::provider {

// `maxOutputTokens` (else `fallback`) times `orchestrationHints.maxTokensMultiplier`
// (else 1), rounded half away from zero, clamped to 1 .. 4294967295.
std::uint32_t resolve_max_output_tokens(const core::Json& document, std::uint32_t fallback);

struct RoundSampling {
  double temperature = 0.4;
  std::uint32_t max_output_tokens = 8192;
  std::optional<std::uint32_t> max_output_tokens_cap{};
};

// `orchestrationHints.temperature` (default 0.4), the limit with the default
// 8192, and `modelLayerHints.maxOutputTokensCap`.
RoundSampling read_round_sampling(const core::Json& document);

// `orchestrationHints.reasoningSummaryEnabled` when a boolean, else false.
bool read_reasoning_summary_enabled(const core::Json& document);

// `orchestrationHints.providerRetry` read as ProviderRetryHints; nothing when
// missing or unreadable.
std::optional<ProviderRetryHints> read_provider_retry_hints(const core::Json& document);

// `localAdapterHints` read as LocalAdapterHints; nothing when missing or
// unreadable.
std::optional<LocalAdapterHints> read_local_adapter_hints(const core::Json& document);

// `providerToolEnvelope` when it reads and its version is exactly
// "tal-mosk.tools.v1"; else nothing.
std::optional<ProviderToolEnvelope> read_provider_tool_envelope(const core::Json& document);

// One user message "system\n\nuser" when a single message is preferred and
// the system text is not empty; else a system message (even empty) and a
// user message.
std::vector<ProviderMessage> build_prompt_messages(std::string_view system_prompt, std::string_view user_prompt,
                                                   bool prefer_single_user_message);

// The reply's `metadata` as graphs keep it: finishReason, promptTokens,
// completionTokens, totalTokens, cachedInputTokens, otelTraceId and
// retryAttempts, each null when the reply lacks it.
core::Json build_provider_metadata(const ProviderReply& reply);

// {text ("" when none), provider ("unknown" when none), reasoningSummary,
// metadata, streamed, aborted, truncated, providerToolEnvelope (null when
// none)}. Neither `ok` nor `error` goes in: callers read those from the reply.
core::Json build_provider_output(const ProviderReply& reply);

// A copy of `productionActRequest.request.settings`, or an empty object.
core::Json read_production_act_settings(const core::Json& document);

}  // namespace talmosk::provider
