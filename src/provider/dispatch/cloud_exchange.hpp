// The HTTP side of one cloud provider call, shared by the OpenAI chat
// completions, OpenAI Responses and Gemini calls: the whole-body exchange,
// the server-sent-events reading loop, the error texts that begin with the
// endpoint family ("OpenAI", "OpenAI Responses", "Gemini"), and the cutting
// of a text into delta pieces.
//
// Calls run on the caller's thread over the shared HTTP client. The abort
// flag ends an exchange with "Provider request aborted."; the event loop also
// reads it before each network block, so once an abort is seen no further
// event is handled and no further delta goes out. Error texts never carry a
// URL, a header or a key. Nothing here keeps state between calls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "provider/client/http_client.hpp"
#include "provider/dispatch/delta_slices.hpp"
#include "provider/dispatch/empty_reply.hpp"
#include "provider/client/inference_span.hpp"
#include "provider/client/provider_request.hpp"
#include "provider/wire/reply_diagnostics.hpp"
#include "provider/wire/stream_delta.hpp"
#include "provider/wire/tool_envelope.hpp"

namespace talmosk::provider {

// What every cloud call is handed by its dispatcher. The references live for
// the duration of the call.
struct CloudCallContext {
  const ProviderHttpClient& client;
  const std::optional<ProviderToolEnvelope>& tool_envelope;  // the request's
  InferenceSpan& span;
  SteadyInstant started_at;  // taken right after the span opened
  std::string_view model_id;
  const AbortFlag& abort;
};

// "429 Too Many Requests"; a code without a standard phrase is followed by
// "<unknown status code>".
std::string provider_status_text(long status);

// One exchange whose whole body is one JSON document. Errors: "<family>
// request failed: <transport>", "<family> returned HTTP <status>: <body>"
// (empty when the body could not be read), "<family> invalid JSON: <parser>",
// or "Provider request aborted.".
core::Result<core::Json> exchange_json(const CloudCallContext& context, const HttpRequest& request,
                                       std::string_view family);

// One exchange whose body is an event stream: every data line's JSON goes to
// `on_event` as soon as its line is complete (CR before the line feed
// ignored, a last line without a line feed handled at the end, "[DONE]"
// skipped). Errors as exchange_json for the head, then "Invalid SSE JSON:
// <parser>" or "SSE stream read error: <transport>".
core::Result<void> exchange_event_stream(const CloudCallContext& context, const HttpRequest& request,
                                         std::string_view family,
                                         const std::function<void(core::Json event)>& on_event);

// The usage record, absent when the provider reported no count at all.
std::optional<TokenUsage> present_usage(const TokenUsage& usage);

// Milliseconds from `start` to the first delta, when one arrived.
std::optional<double> first_chunk_ms(SteadyInstant start, const std::optional<SteadyInstant>& first_delta_at);

// A successful reply of `provider_id` with the request's model; truncated
// when streamed and the finish reason is a length reason.
ProviderReply cloud_reply(const CloudCallContext& context, std::string_view provider_id, std::string text,
                          std::optional<ProviderToolEnvelope> envelope, std::optional<std::string> finish_reason,
                          const TokenUsage& usage, bool streamed);

// What one finished event stream gathered.
struct FinishedStream {
  std::string_view provider_id;  // "openai" or "gemini"
  OpenAiReplyKind kind;
  const core::Json* payload;  // the merged payload or final event, null when none
  StreamAccumulator& accumulator;
  std::optional<ProviderToolEnvelope> envelope;
  TokenUsage usage;
};

// The end of every event stream: refuses an empty one ("... stream returned
// no text. <diagnostic>"), records success with the time to the first chunk
// and builds the streamed reply (reasoning trimmed, absent when blank).
core::Result<ProviderReply> finish_event_stream(const CloudCallContext& context, FinishedStream finished);

// A JSON POST with the given headers; Content-Type is added when missing.
HttpRequest json_post(std::string url, std::vector<HttpHeader> headers, const core::Json& body);

}  // namespace talmosk::provider
