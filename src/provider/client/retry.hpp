// The provider router: the one operation through which every in-process
// provider call reaches a model, with the retry loop of cloud calls.
//
// The router resolves the call's profile from its settings and routes by the
// profile's mode: "local" to the local server, "api" to the cloud slot inside
// the retry loop, "hybrid" to the local server first and, on any local
// failure, to the cloud. Every failure that leaves the router begins
// "All AI providers failed: " — except an abort, which ends the call with
// exactly "Provider request aborted." wherever it stands (an exchange, a
// stream, a backoff wait), starts nothing more and reports no further retry.
//
// The cloud dispatchers and the wait between attempts are seams
// (ProviderRouterSeams): the default cloud dispatchers are the real ones of
// provider/dispatch, and the default wait is measured on the process clock
// (core/clock.hpp) and polls the abort flag, so tests drive the retry loop
// with fakes and a ManualClock and never sleep.
//
// The router keeps no state between calls and takes no lock; it runs on the
// caller's thread. Keys never leave it except towards the dispatcher: a
// dispatcher failure text that echoes the key has it masked before the text
// is logged, traced or returned.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "provider/client/http_client.hpp"
#include "provider/client/inference_span.hpp"
#include "provider/client/provider_request.hpp"
#include "provider/wire/stream_delta.hpp"

namespace talmosk::provider {

// One cloud attempt as the router hands it to a dispatcher. The references
// live for the duration of the dispatcher call only.
struct CloudDispatchCall {
  std::string_view slot_id;  // "openai" or "gemini"
  const std::string& api_key;
  std::string_view model_id;
  const ProviderRequest& request;  // with the effective output limit
  const InferenceSpanAttributes& attributes;
  const AbortFlag& abort;
};

using CloudGenerate = std::function<core::Result<ProviderReply>(const CloudDispatchCall& call)>;
// `deltas` is given on the first attempt of a streamed call only.
using CloudStream = std::function<core::Result<ProviderReply>(const CloudDispatchCall& call,
                                                              const std::optional<StreamDeltaSender>& deltas)>;
// Waits `wait`; false when the abort flag ended the wait early.
using RetryWait = std::function<bool(std::chrono::milliseconds wait, const AbortFlag& abort)>;

struct ProviderRouterSeams {
  CloudGenerate generate_completion{};
  CloudStream stream_completion{};
  RetryWait wait{};
};

// generate_completion, stream_completion (provider/dispatch) and
// wait_for_retry.
ProviderRouterSeams default_provider_router_seams();

// `text` with every occurrence of `key` replaced by "[REDACTED]"; keys
// shorter than four bytes are left alone.
std::string mask_provider_key(std::string text, std::string_view key);

// Waits until the process clock has moved `wait` past the moment of the call,
// reading the abort flag at least every 20 ms; false when aborted.
bool wait_for_retry(std::chrono::milliseconds wait, const AbortFlag& abort);

// The one provider call. `deltas` receives the streamed text of a streamed
// request (the local stream and cloud attempt 1 only). Returns the reply as
// the adapter built it (on the local route with the span's trace id; on the
// cloud route with retry_attempts, the attempts made), or the final failure
// text. The request entry turns the failure into a failed reply.
core::Result<ProviderReply> call_provider_with_retry(const ProviderRequest& request,
                                                     std::optional<StreamDeltaSender> deltas,
                                                     const AbortFlag& abort = nullptr,
                                                     const ProviderRouterSeams& seams = default_provider_router_seams());

// One attempt of the retry loop, numbered from 1.
using RetryAttempt = std::function<core::Result<ProviderReply>(std::uint32_t attempt)>;

// The retry loop: runs attempts until one succeeds, a failure is not
// retryable, the attempts are used up or the budget is; between attempts it
// logs, reports progress to the production and consult watchers of this
// thread, then waits base × 2^(n−1), at most what the budget leaves minus
// 500 ms and at most 15000 ms. Failure texts are the last attempt's text or
// the label's budget texts; an abort gives kProviderAbortedText.
core::Result<ProviderReply> retry_provider_call(std::string_view label, const std::optional<ProviderRetryHints>& hints,
                                                const RetryAttempt& attempt, const AbortFlag& abort,
                                                const RetryWait& wait);

// The smaller of the request's output limit and its cap, whichever exist.
std::optional<std::uint32_t> effective_output_limit(const ProviderRequest& request);

// "chat" for a streamed request or the tasks translate, summarize, revise
// and chat (exact); else "generate_content".
std::string inference_operation_name(const ProviderRequest& request);

InferenceSpanAttributes build_cloud_inference_attributes(const ProviderRequest& request, std::string_view slot_id,
                                                         std::string model_id);
InferenceSpanAttributes build_local_inference_attributes(const ProviderRequest& request, std::string model_name);

}  // namespace talmosk::provider
