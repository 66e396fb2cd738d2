/*
 * Runs one Gemini generate call, either as one JSON exchange or as an event stream folded into a
 * merged payload. Both forms end in the same checks: an empty answer with no waiting native tool
 * call fails. The plain form also refuses repetitive text with kGeminiDegenerateMarker so the
 * dispatcher can retry it. Success is recorded on the context's span with the finish reason and
 * usage before the reply is built.
 */
#include "provider/dispatch/gemini_calls.hpp"

#include "provider/dispatch/empty_reply.hpp"
#include "provider/wire/response_utils.hpp"
#include "provider/client/stream_folding.hpp"
#include "provider/wire/tool_call_parsing.hpp"

namespace talmosk::provider {

using core::Json;

namespace {

constexpr std::string_view kFamily = "Gemini";

// The key travels in the x-goog-api-key header rather than in the URL.
HttpRequest gemini_post(std::string_view url, std::string_view api_key, const Json& body) {
  return json_post(std::string(url), {{"x-goog-api-key", std::string(api_key)}, {"Content-Type", "application/json"}},
                   body);
}

// plain marks the generate path. Otherwise the answer was fetched whole for a streaming call that
// could not stream, and its text is forwarded to the sink.
core::Result<ProviderReply> read_gemini_answer(const CloudCallContext& context, const Json& answer, bool plain,
                                               const std::optional<StreamDeltaSender>& deltas) {
  std::string text = extract_gemini_text(answer);
  std::optional<ProviderToolEnvelope> envelope = parse_gemini_function_calls(context.tool_envelope, answer);
  // Gemini has one reply kind, so the OpenAI kind only fills the argument. false selects the
  // non-stream message, even when this runs for a streaming call.
  if (auto empty = make_empty_reply_error("gemini", OpenAiReplyKind::ChatCompletions, &answer, text,
                                          has_unanswered_native_tool_calls(envelope), false)) {
    return core::fail(std::move(*empty));
  }
  // Only the plain path checks for repetition; the marker is an internal error that the dispatcher
  // turns into a retry.
  if (plain && !text.empty() && is_degenerate_repetition(text)) return core::fail(std::string(kGeminiDegenerateMarker));
  // A whole answer reaches the sink as one single delta rather than in pieces.
  if (!plain && deltas && !text.empty()) deltas->send(StreamDelta{text, false});
  std::optional<std::string> finish_reason = read_gemini_finish_reason(answer);
  const TokenUsage usage = parse_gemini_usage(answer);
  record_inference_success(context.span, context.started_at, finish_reason, usage, std::string(context.model_id));
  ProviderReply reply =
      cloud_reply(context, "gemini", std::move(text), std::move(envelope), std::move(finish_reason), usage, !plain);
  // Only plain replies take the trace id here; streamed replies get it in stream_completion.
  if (plain) reply.otel_trace_id = read_current_trace_id(context.span);
  return reply;
}

}  // namespace

core::Result<ProviderReply> call_gemini_generate(const CloudCallContext& context, std::string_view url,
                                                 std::string_view api_key, const Json& body) {
  auto answer = exchange_json(context, gemini_post(url, api_key, body), kFamily);
  if (!answer) return core::fail(std::move(answer.error()));
  return read_gemini_answer(context, *answer, true, std::nullopt);
}

core::Result<ProviderReply> stream_gemini_generate(const CloudCallContext& context, std::string_view url,
                                                   std::string_view api_key, const Json& body, bool stream,
                                                   const std::optional<StreamDeltaSender>& deltas) {
  if (!stream) {
    auto answer = exchange_json(context, gemini_post(url, api_key, body), kFamily);
    if (!answer) return core::fail(std::move(answer.error()));
    return read_gemini_answer(context, *answer, false, deltas);
  }
  // The state gathers each event's text and fragments into one merged payload and accumulator as
  // events arrive.
  GeminiStreamContext state;
  state.deltas = deltas;
  auto read = exchange_event_stream(context, gemini_post(url, api_key, body), kFamily,
                                    [&](Json event) { handle_gemini_stream_event(state, std::move(event)); });
  // The sink is released as soon as the stream ends, so no later step can send a delta through it.
  state.deltas.reset();
  if (!read) return core::fail(std::move(read.error()));
  // Tool calls and usage are read from the merged payload only after every event has been folded
  // into it.
  return finish_event_stream(context, {"gemini", OpenAiReplyKind::ChatCompletions, &state.merged, state.accumulator,
                                       parse_gemini_function_calls(context.tool_envelope, state.merged),
                                       parse_gemini_usage(state.merged)});
}

}  // namespace talmosk::provider
