// The cloud dispatchers: one attempt of a provider call against OpenAI chat
// completions, OpenAI Responses or Gemini, plain (generate_completion) or
// streamed (stream_completion). They are the router's default cloud seams.
//
// A dispatcher picks the API by the exact slot ("openai", with Responses
// when the request asks for a reasoning summary; "gemini"), gets the shared
// HTTP client, prepares headers or URL and the body, opens the inference
// span, runs the call and records a failure on the span with the error type
// "provider_error". Failures before the span opens (unknown slot, client
// error, an OpenAI key that is no valid header value) leave no span and send
// nothing. The plain Gemini dispatch repeats a repetitive first answer once
// at min(temperature + 0.15, 0.85) under the same span. No state between
// calls; safe from any thread; runs on the caller's thread.
#pragma once

#include <optional>

#include "core/result.hpp"
#include "provider/client/provider_request.hpp"
#include "provider/client/retry.hpp"
#include "provider/wire/stream_delta.hpp"

namespace talmosk::provider {

// Whether an attempt streams: a sink is given and the envelope, if any,
// holds no native call still waiting for its result (declared tools stream:
// the readers fold streamed tool calls). Shared by the cloud dispatch and
// the local route.
bool is_streaming_allowed(const std::optional<ProviderToolEnvelope>& envelope, bool has_sink);

// One plain attempt. Unknown slot: "No production adapter registered for
// slot \"<slot>\"". The Gemini answer repeated twice: "Gemini returned
// repeated/degenerate text.". Other errors are the calls' own.
core::Result<ProviderReply> generate_completion(const CloudDispatchCall& call);

// One streamed attempt; `deltas` is given on a call's first attempt only.
// Unknown slot: "No stream adapter registered for slot \"<slot>\"". The
// reply's otel_trace_id is the span's (empty when tracing is off).
core::Result<ProviderReply> stream_completion(const CloudDispatchCall& call,
                                              const std::optional<StreamDeltaSender>& deltas);

}  // namespace talmosk::provider
