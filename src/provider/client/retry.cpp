/*
 * Routes one provider request by the profile's mode. "local" makes one attempt at the local chat
 * server, "api" goes to the cloud slot through the retry loop, and "hybrid" tries local first and
 * falls back to the cloud. Each cloud attempt resolves profile, keys and slot afresh, and masks
 * the key out of its error text. The retry loop doubles its delay per attempt within a time
 * budget, waiting through a replaceable wait function that returns early on abort. An abort seen
 * after routing replaces any outcome with the abort error.
 */
#include "provider/client/retry.hpp"

#include <algorithm>
#include <array>
#include <thread>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/log_record.hpp"
#include "provider/client/catalog.hpp"
#include "provider/dispatch/dispatchers.hpp"
#include "provider/client/local_adapter.hpp"
#include "provider/client/provider_keys.hpp"
#include "provider/client/retry_policy.hpp"

namespace talmosk::provider {

using core::Json;

namespace {

constexpr std::string_view kAllFailedPrefix = "All AI providers failed: ";
constexpr std::uint64_t kDefaultBaseDelayMs = 1500;
constexpr std::uint64_t kMinBaseDelayMs = 100;
constexpr std::uint64_t kMaxWaitMs = 15000;
constexpr std::uint64_t kBudgetReserveMs = 500;
constexpr auto kAbortPollInterval = std::chrono::milliseconds(20);

std::unexpected<std::string> aborted() { return core::fail(std::string(kProviderAbortedText)); }

std::unexpected<std::string> all_failed(std::string_view last_error) {
  return core::fail(std::string(kAllFailedPrefix) + std::string(last_error));
}

// A hint below the minimum falls back to the default rather than being raised to it, and larger
// hints are capped at the per-wait maximum. Example: 50 gives 1500; 40000 gives 15000.
std::uint64_t base_delay_ms(const std::optional<ProviderRetryHints>& hints) {
  if (hints && hints->base_delay_ms && *hints->base_delay_ms >= kMinBaseDelayMs) {
    return std::min(*hints->base_delay_ms, kMaxWaitMs);
  }
  return kDefaultBaseDelayMs;
}

// base × 2^(attempt−1), saturating.
std::uint64_t wanted_delay_ms(std::uint64_t base, std::uint32_t attempt) {
  // Attempts count from 1, so the first retry waits the base. Example: base 1500 at attempt 3
  // gives 6000. A shift of 64 or more, or a base whose high bits the shift would drop, saturates,
  // and the budget minimum below then cuts that down.
  const std::uint32_t shift = attempt - 1;
  if (shift >= 64 || base > (UINT64_MAX >> shift)) return UINT64_MAX;
  return base << shift;
}

std::uint64_t elapsed_ms_since(core::SystemTime start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(core::now() - start).count();
  // A system clock set back gives a negative difference; it is read as no time elapsed instead of
  // wrapping to a huge unsigned value.
  return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

// Only these two slot ids map to names; any other slot is reported as "unknown".
std::string_view cloud_provider_name(std::string_view slot_id) {
  if (slot_id == "openai") return "openai";
  if (slot_id == "gemini") return "gcp.gen_ai";
  return "unknown";
}

// provider_name is left empty here and set by the cloud or local builder below. max_tokens is the
// capped limit, not the raw request field.
InferenceSpanAttributes base_attributes(const ProviderRequest& request, std::string model) {
  return InferenceSpanAttributes{.operation_name = inference_operation_name(request),
                                 .provider_name = {},
                                 .request_model = std::move(model),
                                 .streamed = request.stream,
                                 .temperature = request.temperature,
                                 .max_tokens = effective_output_limit(request),
                                 .conversation_id = request.run_id,
                                 .task_name = request.task};
}

core::Result<std::string> local_chat_url(const Json& settings) {
  auto base = local_server_base_url(settings);
  if (!base) return core::fail(base.error());
  return *base + "/v1/chat/completions";
}

// The one local attempt, inside its own span.
core::Result<ProviderReply> run_local_attempt(const ProviderRequest& request,
                                              const std::optional<StreamDeltaSender>& deltas,
                                              const AbortFlag& abort) {
  // A host that is not a host is refused before anything is sent.
  auto url = local_chat_url(request.settings);
  // A bad host fails before the span opens, so a request that is never sent leaves no span.
  if (!url) return core::fail(url.error());
  std::string model = resolve_local_model_name(request.settings);
  InferenceSpan span = start_inference_span(build_local_inference_attributes(request, model));
  const LocalChatCall call{.url = std::move(*url),
                           .model = std::move(model),
                           .messages = request.messages,
                           .envelope = request.tool_envelope,
                           .tool_protocol_text = request.tool_protocol_text,
                           .temperature = request.temperature,
                           .max_tokens = request.max_output_tokens,
                           .hints = request.local_adapter_hints.value_or(LocalAdapterHints{}),
                           .start = std::chrono::steady_clock::now(),
                           .abort = abort};
  // Whether streaming is allowed depends on the tool envelope and on whether a delta receiver
  // exists; run_local_chat uses the plain call when it is not.
  auto reply = run_local_chat(call, span, request.stream, is_streaming_allowed(request.tool_envelope, deltas.has_value()),
                              deltas);
  // Abort is checked before success or failure. An aborted exchange discards its span instead of
  // recording an error, and whatever reply came back is replaced by the abort error.
  if (is_aborted(abort)) {
    span.discard();
    return aborted();
  }
  if (!reply) {
    record_inference_failure(span, call.start, "provider_error", reply.error());
    return reply;
  }
  reply->otel_trace_id = read_current_trace_id(span);
  return reply;
}

// One cloud attempt: profile, keys and slot resolved afresh, then the
// dispatcher of the slot.
core::Result<ProviderReply> run_cloud_attempt(const ProviderRequest& request, std::uint32_t attempt,
                                              const std::optional<StreamDeltaSender>& deltas, const AbortFlag& abort,
                                              const ProviderRouterSeams& seams) {
  // These are resolved on every attempt, so a key or profile that changes between retries is used
  // by the next attempt.
  const ResolvedProviderProfile profile = resolve_provider_profile(request.settings);
  auto keys = resolve_provider_api_keys(request.settings);
  if (!keys) return core::fail(std::move(keys.error()));
  const std::string slot_id = resolve_provider_slot(profile, request.settings);
  const ProviderSlot* slot = find_provider_slot(slot_id);
  if (slot == nullptr) {
    return core::fail("No provider registered for profile \"" + profile.profile_id + "\" (apiService \"" + slot_id +
                      "\").");
  }
  const auto key = keys->find(slot_id);
  // The slot exists but holds no key, so the error names the slot's label rather than its id.
  if (key == keys->end()) return core::fail(std::string(slot->label) + " API key is not configured.");
  const InferenceSpanAttributes attributes = build_cloud_inference_attributes(request, slot_id, profile.model_id);
  const CloudDispatchCall call{slot_id, key->second, profile.model_id, request, attributes, abort};
  // Deltas go only to the first attempt; retried streams run without a receiver, so the receiver
  // sees at most one attempt's text.
  auto reply = request.stream ? seams.stream_completion(call, attempt == 1 ? deltas : std::nullopt)
                              : seams.generate_completion(call);
  // Every copy of the key in the dispatcher's error text is replaced before the error leaves this
  // function.
  if (!reply) return core::fail(mask_provider_key(std::move(reply.error()), key->second));
  return reply;
}

core::Result<ProviderReply> route(const ProviderRequest& request, const std::optional<StreamDeltaSender>& deltas,
                                  const AbortFlag& abort, const ProviderRouterSeams& seams) {
  const std::string mode = resolve_provider_profile(request.settings).mode;
  // An unrecognised mode makes no attempt at all and reports the generic all-failed text.
  if (mode != "api" && mode != "local" && mode != "hybrid") return all_failed("Unknown error");
  std::optional<std::string> local_error;
  if (mode != "api") {
    auto local = run_local_attempt(request, deltas, abort);
    // A local success is returned as is. A local failure ends the route in "local" mode or on
    // abort, with the all-failed prefix. In "hybrid" mode the failure is kept for the combined
    // message instead.
    if (local || is_aborted(abort) || mode == "local") return local ? local : all_failed(local.error());
    local_error = std::move(local.error());
  }
  const RetryAttempt attempt = [&](std::uint32_t number) {
    return run_cloud_attempt(request, number, deltas, abort, seams);
  };
  // The label names the kind of cloud call in retry log lines and in budget errors.
  auto cloud = retry_provider_call(request.stream ? "cloud-stream" : "cloud-generate", request.provider_retry,
                                   attempt, abort, seams.wait);
  if (cloud || is_aborted(abort)) return cloud;
  // A hybrid profile names both failures, the local server's first: the
  // cloud slot's error alone would hide why the local model did not answer.
  if (local_error) return all_failed(*local_error + "; " + cloud.error());
  return all_failed(cloud.error());
}

}  // namespace

// Keys shorter than this are not masked: replacing one or two characters
// everywhere would garble the text without protecting anything.
constexpr std::size_t kMinMaskedKeyLength = 4;

std::string mask_provider_key(std::string text, std::string_view key) {
  if (key.size() < kMinMaskedKeyLength) return text;
  constexpr std::string_view kMask = "[REDACTED]";
  // The next search starts after the inserted mask, so the mask is never rescanned. Example: key
  // "abcd" in "x abcd abcd" gives "x [REDACTED] [REDACTED]".
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + kMask.size())) {
    text.replace(at, key.size(), kMask);
  }
  return text;
}

bool wait_for_retry(std::chrono::milliseconds wait, const AbortFlag& abort) {
  // Sleeps in slices of at most 20 ms, so an abort is noticed within one slice. Returns true once
  // the full wait has passed, and false as soon as the flag is set, even before the first sleep.
  const core::SystemTime deadline = core::now() + wait;
  while (!is_aborted(abort)) {
    const core::SystemTime now = core::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(kAbortPollInterval, deadline - now));
  }
  return false;
}

ProviderRouterSeams default_provider_router_seams() {
  return ProviderRouterSeams{.generate_completion = &generate_completion,
                             .stream_completion = &stream_completion,
                             .wait = &wait_for_retry};
}

core::Result<ProviderReply> call_provider_with_retry(const ProviderRequest& request,
                                                     std::optional<StreamDeltaSender> deltas, const AbortFlag& abort,
                                                     const ProviderRouterSeams& seams) {
  if (is_aborted(abort)) return aborted();
  // The route sees the limit already capped, so both the local body and the cloud dispatch send
  // the smaller value.
  ProviderRequest effective = request;
  effective.max_output_tokens = effective_output_limit(request);
  auto outcome = route(effective, deltas, abort, seams);
  // The sender goes before the answer, so the receiver sees its end.
  deltas.reset();
  if (is_aborted(abort)) return aborted();
  return outcome;
}

core::Result<ProviderReply> retry_provider_call(std::string_view label, const std::optional<ProviderRetryHints>& hints,
                                                const RetryAttempt& attempt, const AbortFlag& abort,
                                                const RetryWait& wait) {
  const std::uint32_t max_attempts = read_provider_max_attempts(hints);
  const std::uint64_t budget = read_provider_retry_budget(hints);
  const std::uint64_t base = base_delay_ms(hints);
  const core::SystemTime start = core::now();
  for (std::uint32_t n = 1;; ++n) {
    if (is_aborted(abort)) return aborted();
    auto result = attempt(n);
    // retry_attempts records the attempt number that succeeded, which is 1 when no retry was
    // needed.
    if (result) {
      result->retry_attempts = n;
      return result;
    }
    if (is_aborted(abort)) return aborted();
    const std::string& error = result.error();
    // A non-retryable error, or a failure on the last allowed attempt, returns that attempt's own
    // error unchanged.
    if (!is_retryable_provider_error(error) || n >= max_attempts) return result;
    const std::uint64_t elapsed = elapsed_ms_since(start);
    if (budget <= elapsed) {
      return core::fail(std::string(label) + ": retries exceeded " + std::to_string(budget / 1000) +
                        "s budget after " + std::to_string(n) + " attempt(s). Last error: " + error);
    }
    // 500 ms of the budget is held back. Example: with budget 10000 and 9200 elapsed, 300 remains,
    // so the wait is 300. At 9600 elapsed nothing remains and the loop stops with the budget
    // error.
    const std::uint64_t available = budget - elapsed > kBudgetReserveMs ? budget - elapsed - kBudgetReserveMs : 0;
    const std::uint64_t delay = std::min(wanted_delay_ms(base, n), available);
    if (delay == 0) return core::fail(std::string(label) + ": retries exceeded budget. Last error: " + error);
    // Each wait is capped at the maximum even when the doubled delay and the budget would allow
    // more.
    const std::uint64_t wait_ms = std::min(delay, kMaxWaitMs);
    core::log_record(core::LogLevel::Warn, "provider_retry",
                     fmt::format("{}: retryable provider error (attempt {}/{}), retrying in {}ms: {}", label, n,
                                 max_attempts, wait_ms, error));
    report_provider_retry_progress(n, max_attempts, wait_ms);
    emit_consult_retry_progress(n, max_attempts, wait_ms);
    // An abort during the wait ends the loop with the abort error instead of making another
    // attempt.
    if (!wait(std::chrono::milliseconds(wait_ms), abort)) return aborted();
  }
}

std::optional<std::uint32_t> effective_output_limit(const ProviderRequest& request) {
  const auto& limit = request.max_output_tokens;
  const auto& cap = request.max_output_tokens_cap;
  // The cap only ever lowers the limit. Either value alone is used as is, and with neither there
  // is no limit. Example: limit 4000 with cap 2048 gives 2048.
  if (limit && cap) return std::min(*limit, *cap);
  return limit ? limit : cap;
}

std::string inference_operation_name(const ProviderRequest& request) {
  constexpr std::array<std::string_view, 4> kChatTasks{"translate", "summarize", "revise", "chat"};
  // A streamed request is always named chat. Otherwise only the four listed tasks are, and every
  // other task is generate_content.
  const bool chat = request.stream || std::find(kChatTasks.begin(), kChatTasks.end(), request.task) != kChatTasks.end();
  return chat ? "chat" : "generate_content";
}

InferenceSpanAttributes build_cloud_inference_attributes(const ProviderRequest& request, std::string_view slot_id,
                                                         std::string model_id) {
  InferenceSpanAttributes attributes = base_attributes(request, std::move(model_id));
  attributes.provider_name = cloud_provider_name(slot_id);
  return attributes;
}

InferenceSpanAttributes build_local_inference_attributes(const ProviderRequest& request, std::string model_name) {
  InferenceSpanAttributes attributes = base_attributes(request, std::move(model_name));
  attributes.provider_name = "local.llm";
  return attributes;
}

}  // namespace talmosk::provider
