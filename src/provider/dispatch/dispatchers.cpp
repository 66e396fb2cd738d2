/*
 * Routes one cloud provider attempt to the OpenAI or Gemini call code by the exact slot id. Each
 * dispatcher builds headers, URL and body before opening the span, so those early failures leave
 * no span behind. It then builds a CloudCallContext around that span and runs the call. Every
 * failure passes through recorded, which logs it on the span with the key masked, or discards the
 * span when the abort flag is set. The plain Gemini path makes up to two attempts, raising the
 * temperature after a degenerate answer.
 */
#include "provider/dispatch/dispatchers.hpp"

#include <algorithm>

#include "provider/client/catalog.hpp"
#include "provider/dispatch/gemini_calls.hpp"
#include "provider/dispatch/openai_calls.hpp"
#include "provider/dispatch/request_bodies.hpp"

namespace talmosk::provider {

using core::Json;

namespace {

// Raise step and ceiling for the Gemini retry temperature; 0.3 becomes 0.45, and 0.8 becomes
// min(0.95, 0.85) = 0.85.
constexpr double kGeminiRetryRaise = 0.15;
constexpr double kGeminiRetryCeiling = 0.85;
constexpr std::uint32_t kGeminiAttempts = 2;

std::unexpected<std::string> unknown_slot(std::string_view prefix, std::string_view slot) {
  return core::fail(std::string(prefix) + "\"" + std::string(slot) + "\"");
}

// The span of one dispatch and its start instant, taken right after it opens.
struct OpenSpan {
  InferenceSpan span;
  SteadyInstant started_at;
};

// The start instant is read right after the span opens, so durations recorded on it cover the call
// itself.
OpenSpan open_span(const CloudDispatchCall& call) {
  InferenceSpan span = start_inference_span(call.attributes);
  return OpenSpan{std::move(span), std::chrono::steady_clock::now()};
}

// A failure is recorded on the span, except an abort, which leaves the span
// without any record.
// The span never sees the key, even when the provider echoed it.
core::Result<ProviderReply> recorded(core::Result<ProviderReply> outcome, OpenSpan& open,
                                     const CloudDispatchCall& call) {
  if (outcome) return outcome;
  if (is_aborted(call.abort)) {
    open.span.discard();
  } else {
    record_inference_failure(open.span, open.started_at, "provider_error",
                             mask_provider_key(outcome.error(), call.api_key));
  }
  return outcome;
}

core::Result<ProviderReply> generate_openai(const CloudDispatchCall& call, const ProviderHttpClient& client) {
  auto headers = build_openai_headers(call.api_key);
  if (!headers) return core::fail(std::move(headers.error()));
  // A requested reasoning summary selects the Responses API for both the body and the call;
  // otherwise chat completions is used.
  const bool responses = call.request.reasoning_summary;
  const Json body = responses ? build_responses_body(call.model_id, call.request)
                              : build_openai_chat_body(call.model_id, call.request);
  // The span opens only after the headers and the body are ready, so an invalid key value leaves
  // no span.
  OpenSpan open = open_span(call);
  const CloudCallContext context{client, call.request.tool_envelope, open.span, open.started_at, call.model_id,
                                 call.abort};
  return recorded(responses ? call_openai_responses(context, *headers, body)
                            : call_openai_chat(context, *headers, body),
                  open, call);
}

core::Result<ProviderReply> generate_gemini(const CloudDispatchCall& call, const ProviderHttpClient& client) {
  // A missing Gemini base URL becomes an empty base rather than an error; false requests the
  // non-streaming URL.
  const std::string url = build_gemini_url(cloud_api_base_url("gemini").value_or(""), call.model_id, false);
  Json body = build_gemini_body(call.model_id, call.request);
  OpenSpan open = open_span(call);
  const CloudCallContext context{client, call.request.tool_envelope, open.span, open.started_at, call.model_id,
                                 call.abort};
  double temperature = call.request.temperature;
  std::string last_error;
  // At most two calls. A second call follows only a degenerate first answer, and any other error
  // ends the loop at once.
  for (std::uint32_t attempt = 1; attempt <= kGeminiAttempts; ++attempt) {
    // The temperature is written into the body before every attempt, so the retry sends the raised
    // value; a generationConfig that is not an object keeps its content.
    Json& config = body["generationConfig"];
    if (config.is_object()) config["temperature"] = temperature;
    auto reply = call_gemini_generate(context, url, call.api_key, body);
    if (reply) return reply;
    // kGeminiDegenerateMarker is an internal signal from the call code, and it is replaced by a
    // readable message before leaving this loop.
    if (reply.error() != kGeminiDegenerateMarker) {
      last_error = std::move(reply.error());
      break;
    }
    last_error = "Gemini returned repeated/degenerate text.";
    temperature = std::min(temperature + kGeminiRetryRaise, kGeminiRetryCeiling);
  }
  // Reached only when no attempt succeeded. Both attempts share one span, so only the last error
  // is recorded on it.
  return recorded(core::fail(std::move(last_error)), open, call);
}

// Uses the span already opened by stream_completion. The stream flag goes into the body and is
// also passed on, so a call without streaming asks the API for a whole answer.
core::Result<ProviderReply> stream_openai(const CloudDispatchCall& call, const ProviderHttpClient& client,
                                          const std::optional<StreamDeltaSender>& deltas, OpenSpan& open,
                                          const std::vector<HttpHeader>& headers, bool stream) {
  const bool responses = call.request.reasoning_summary;
  Json body = responses ? build_responses_body(call.model_id, call.request)
                        : build_openai_chat_body(call.model_id, call.request);
  body["stream"] = stream;
  const CloudCallContext context{client, call.request.tool_envelope, open.span, open.started_at, call.model_id,
                                 call.abort};
  return responses ? stream_openai_responses(context, headers, body, stream, deltas)
                   : stream_openai_chat(context, headers, body, stream, deltas);
}

}  // namespace

bool is_streaming_allowed(const std::optional<ProviderToolEnvelope>& envelope, bool has_sink) {
  // Declared tools do not stop a stream: every stream reader folds the
  // tool-call fragments a streamed reply carries.
  return has_sink && !has_unanswered_native_tool_calls(envelope);
}

core::Result<ProviderReply> generate_completion(const CloudDispatchCall& call) {
  const bool openai = call.slot_id == "openai";
  if (!openai && call.slot_id != "gemini") {
    return unknown_slot("No production adapter registered for slot ", call.slot_id);
  }
  // The shared client may fail to come up; that error is returned before any span exists.
  auto client = get_provider_http_client();
  if (!client) return core::fail(std::move(client.error()));
  return openai ? generate_openai(call, **client) : generate_gemini(call, **client);
}

core::Result<ProviderReply> stream_completion(const CloudDispatchCall& call,
                                              const std::optional<StreamDeltaSender>& deltas) {
  const bool openai = call.slot_id == "openai";
  if (!openai && call.slot_id != "gemini") return unknown_slot("No stream adapter registered for slot ", call.slot_id);
  auto client = get_provider_http_client();
  if (!client) return core::fail(std::move(client.error()));
  std::vector<HttpHeader> headers;
  // Only OpenAI needs headers at this stage, because the Gemini key is placed on its request by
  // the Gemini call code.
  if (openai) {
    auto built = build_openai_headers(call.api_key);
    if (!built) return core::fail(std::move(built.error()));
    headers = std::move(*built);
  }
  // Without a sink, or while a native tool call waits for its result, even this path asks for a
  // whole answer.
  const bool stream = is_streaming_allowed(call.request.tool_envelope, deltas.has_value());
  std::optional<Json> gemini_body;
  std::string gemini_url;
  // The Gemini body and URL are built before the span opens; the URL differs between streaming and
  // non-streaming calls.
  if (!openai) {
    gemini_body = build_gemini_body(call.model_id, call.request);
    gemini_url = build_gemini_url(cloud_api_base_url("gemini").value_or(""), call.model_id, stream);
  }
  OpenSpan open = open_span(call);
  // Only the Gemini branch uses this context; stream_openai builds its own context over the same
  // span.
  const CloudCallContext context{**client, call.request.tool_envelope, open.span, open.started_at, call.model_id,
                                 call.abort};
  auto reply = openai ? stream_openai(call, **client, deltas, open, headers, stream)
                      : stream_gemini_generate(context, gemini_url, call.api_key, *gemini_body, stream, deltas);
  // A failure is recorded on the span, or the span is discarded on abort, before the error is
  // returned.
  if (!reply) return recorded(std::move(reply), open, call);
  // Only successful streamed replies get the trace id here; with tracing off it is an empty
  // string.
  reply->otel_trace_id = read_current_trace_id(open.span).value_or("");
  return reply;
}

}  // namespace talmosk::provider
