/*
 * Turns loose keys of a graph's JSON document into typed request parts, and turns a reply back
 * into the document a graph stores. The private helpers turn a nested key, an unsigned 32-bit
 * integer or any number into nothing when it is absent or of the wrong type. Each public reader
 * then puts its default in place of that nothing. The deserialize_* calls decide whether a
 * sub-record is readable, and the readers only turn their failure into nothing.
 * build_provider_output and build_provider_metadata go the other way, from a ProviderReply to a
 * JSON document.
 */
#include "provider/dispatch/graph_request_readers.hpp"

#include <cmath>
#include <limits>

#include "provider/dispatch/act_hints.hpp"

namespace talmosk::provider {

using core::Json;

namespace {

// read_round_sampling applies these constants directly; RoundSampling's member initialisers only
// hold the same values.
constexpr std::uint32_t kDefaultRoundLimit = 8192;
constexpr double kDefaultRoundTemperature = 0.4;
// The largest std::uint32_t as a double, used as the upper clamp so that the final cast of a
// computed limit cannot overflow.
constexpr double kMaxU32 = 4294967295.0;

// `document[outer][key]` when `outer` is an object holding it.
const Json* nested(const Json& document, std::string_view outer, std::string_view key) {
  const Json* parent = core::find_key(document, outer);
  return parent != nullptr ? core::find_key(*parent, key) : nullptr;
}

// Gives nothing when the value is absent, not read by as_i64, negative, or above 4294967295. A
// maxOutputTokens of 5000000000 therefore falls back to the default instead of wrapping.
std::optional<std::uint32_t> as_u32(const Json* value) {
  const auto number = value != nullptr ? core::as_i64(*value) : std::nullopt;
  if (!number || *number < 0 || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

std::optional<double> as_number(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

}  // namespace

std::uint32_t resolve_max_output_tokens(const Json& document, std::uint32_t fallback) {
  // Base and multiplier are both doubles, so the product can pass the 32-bit range before the
  // clamp. Example: maxOutputTokens 1000 with multiplier 1.25 gives 1250. Multiplier 0.0004 gives
  // round(0.4) = 0 and so 1. A missing maxOutputTokens with fallback 8192 and multiplier 2 gives
  // 16384.
  const double base = as_u32(core::find_key(document, "maxOutputTokens")).value_or(fallback);
  const double multiplier = as_number(nested(document, "orchestrationHints", "maxTokensMultiplier")).value_or(1.0);
  const double value = std::round(base * multiplier);
  // A zero or negative multiplier lands here, as does NaN, so the result is at least 1.
  if (std::isnan(value) || value <= 1.0) return 1;
  return static_cast<std::uint32_t>(std::min(value, kMaxU32));
}

RoundSampling read_round_sampling(const Json& document) {
  return RoundSampling{
      .temperature =
          as_number(nested(document, "orchestrationHints", "temperature")).value_or(kDefaultRoundTemperature),
      .max_output_tokens = resolve_max_output_tokens(document, kDefaultRoundLimit),
      .max_output_tokens_cap = as_u32(nested(document, "modelLayerHints", "maxOutputTokensCap"))};
}

bool read_reasoning_summary_enabled(const Json& document) {
  const Json* flag = nested(document, "orchestrationHints", "reasoningSummaryEnabled");
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

std::optional<ProviderRetryHints> read_provider_retry_hints(const Json& document) {
  const Json* hints = nested(document, "orchestrationHints", "providerRetry");
  if (hints == nullptr) return std::nullopt;
  auto read = deserialize_provider_retry_hints(*hints);
  return read ? std::optional(*read) : std::nullopt;
}

std::optional<LocalAdapterHints> read_local_adapter_hints(const Json& document) {
  const Json* hints = core::find_key(document, "localAdapterHints");
  if (hints == nullptr) return std::nullopt;
  auto read = deserialize_local_adapter_hints(*hints);
  return read ? std::optional(*read) : std::nullopt;
}

std::optional<ProviderToolEnvelope> read_provider_tool_envelope(const Json& document) {
  const Json* value = core::find_key(document, "providerToolEnvelope");
  if (value == nullptr) return std::nullopt;
  auto envelope = deserialize_provider_tool_envelope(*value);
  // A readable envelope of any other version is dropped whole, never partly used.
  if (!envelope || envelope->version != kToolEnvelopeVersion) return std::nullopt;
  return std::move(*envelope);
}

std::vector<ProviderMessage> build_prompt_messages(std::string_view system_prompt, std::string_view user_prompt,
                                                   bool prefer_single_user_message) {
  if (prefer_single_user_message && !system_prompt.empty()) {
    // The system text leads and a blank line separates the two texts.
    return {{"user", std::string(system_prompt) + "\n\n" + std::string(user_prompt)}};
  }
  return {{"system", std::string(system_prompt)}, {"user", std::string(user_prompt)}};
}

Json build_provider_metadata(const ProviderReply& reply) {
  // A reply without usage is read as a default TokenUsage, so the metadata object still carries
  // every key.
  const TokenUsage usage = reply.usage.value_or(TokenUsage{});
  return Json{{"finishReason", core::value_or_null(reply.finish_reason)},
              {"promptTokens", core::value_or_null(usage.input_tokens)},
              {"completionTokens", core::value_or_null(usage.output_tokens)},
              {"totalTokens", core::value_or_null(usage.total_tokens)},
              {"cachedInputTokens", core::value_or_null(usage.cached_input_tokens)},
              {"otelTraceId", core::value_or_null(reply.otel_trace_id)},
              {"retryAttempts", core::value_or_null(reply.retry_attempts)}};
}

Json build_provider_output(const ProviderReply& reply) {
  return Json{{"text", reply.text.value_or("")},
              {"provider", reply.provider_id.value_or("unknown")},
              {"reasoningSummary", core::value_or_null(reply.reasoning_summary)},
              {"metadata", build_provider_metadata(reply)},
              {"streamed", reply.streamed},
              {"aborted", reply.aborted},
              {"truncated", reply.truncated},
              {"providerToolEnvelope",
               reply.tool_envelope ? serialize_provider_tool_envelope(*reply.tool_envelope) : Json(nullptr)}};
}

Json read_production_act_settings(const Json& document) {
  const Json* request = nested(document, "productionActRequest", "request");
  const Json* settings = request != nullptr ? core::find_key(*request, "settings") : nullptr;
  // Returned by value, and a settings member of any JSON type is returned as it is.
  return settings != nullptr ? *settings : Json::object();
}

}  // namespace talmosk::provider
