/*
 * Carries one OpenAI attempt from prepared headers and body to a ProviderReply, for both the chat
 * completions and the Responses endpoint. A whole-body answer goes through read_chat_answer or
 * read_responses_answer, which share one order: pull the text and tool calls, refuse an empty
 * reply, refuse repetitive text when plain, forward text to the sink when not plain, then record
 * success on the span and build the reply. A streamed answer is instead folded event by event into
 * a local per-call state by the stream handlers and closed by finish_event_stream. The chat and
 * Responses paths differ in URL path, error family and reader functions.
 */
#include "provider/dispatch/openai_calls.hpp"

#include "core/unicode.hpp"
#include "provider/client/catalog.hpp"
#include "provider/dispatch/empty_reply.hpp"
#include "provider/wire/response_utils.hpp"
#include "provider/client/stream_folding.hpp"
#include "provider/wire/tool_call_parsing.hpp"

namespace talmosk::provider {

using core::Json;

namespace {

// These are passed as the family to every exchange on the matching endpoint.
constexpr std::string_view kChatFamily = "OpenAI";
constexpr std::string_view kResponsesFamily = "OpenAI Responses";

HttpRequest openai_post(std::string_view path, const std::vector<HttpHeader>& headers, const Json& body) {
  // The base URL comes from the catalog entry for "openai". With no entry, the empty string leaves
  // only the path as the URL.
  return json_post(cloud_api_base_url("openai").value_or("") + std::string(path), headers, body);
}

HttpRequest chat_post(const std::vector<HttpHeader>& headers, const Json& body) {
  return openai_post("/v1/chat/completions", headers, body);
}

HttpRequest responses_post(const std::vector<HttpHeader>& headers, const Json& body) {
  return openai_post("/v1/responses", headers, body);
}

ProviderReply openai_reply(const CloudCallContext& context, std::string text,
                           std::optional<ProviderToolEnvelope> envelope, std::optional<std::string> finish_reason,
                           const TokenUsage& usage, bool streamed) {
  return cloud_reply(context, "openai", std::move(text), std::move(envelope), std::move(finish_reason), usage,
                     streamed);
}

// Turns a missing summary, or one that core::is_blank judges blank, into nothing, so such a
// summary is neither forwarded nor stored.
std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (!text || core::is_blank(*text)) return std::nullopt;
  return text;
}

// A whole chat completions answer read into a reply; `plain` adds the
// repetition guard and the trace id, else the text goes to the sink.
core::Result<ProviderReply> read_chat_answer(const CloudCallContext& context, const Json& answer, bool plain,
                                             const std::optional<StreamDeltaSender>& deltas) {
  // Reasoning blocks are stripped before the empty check, so an answer holding only such blocks
  // counts as empty text.
  std::string text = strip_reasoning_blocks(extract_openai_chat_text(answer));
  std::optional<ProviderToolEnvelope> envelope = parse_openai_chat_tool_calls(context.tool_envelope, answer);
  // The check is also told whether the parsed envelope has unanswered native tool calls. When it
  // returns an error text, the call fails before anything reaches the sink or the span's success
  // record.
  if (auto empty = make_empty_reply_error("openai", OpenAiReplyKind::ChatCompletions, &answer, text,
                                          has_unanswered_native_tool_calls(envelope), false)) {
    return core::fail(std::move(*empty));
  }
  // Only the plain call refuses repetition, and only for non-empty text. The streamed call with
  // stream false forwards the text unchecked.
  if (plain && !text.empty() && is_degenerate_repetition(text)) {
    return core::fail("OpenAI returned repeated/degenerate text.");
  }
  // The false flag marks these pieces as answer text rather than reasoning. The sink gets them
  // only after both refusals have passed.
  if (!plain) send_text_in_pieces(deltas, false, text);
  std::optional<std::string> finish_reason = read_openai_chat_finish_reason(answer);
  const TokenUsage usage = parse_openai_chat_usage(answer);
  record_inference_success(context.span, context.started_at, finish_reason, usage, std::string(context.model_id));
  // The streamed flag is the inverse of plain, so a streamed call with stream false still reports
  // streamed.
  ProviderReply reply = openai_reply(context, std::move(text), std::move(envelope), std::move(finish_reason), usage,
                                     !plain);
  // Only the plain path reads the current trace id into the reply.
  if (plain) reply.otel_trace_id = read_current_trace_id(context.span);
  return reply;
}

core::Result<ProviderReply> read_responses_answer(const CloudCallContext& context, const Json& answer, bool plain,
                                                  const std::optional<StreamDeltaSender>& deltas) {
  std::string text = extract_responses_output_text(answer);
  std::optional<ProviderToolEnvelope> envelope = parse_responses_api_output(context.tool_envelope, answer);
  if (auto empty = make_empty_reply_error("openai", OpenAiReplyKind::Responses, &answer, text,
                                          has_unanswered_native_tool_calls(envelope), false)) {
    return core::fail(std::move(*empty));
  }
  if (plain && !text.empty() && is_degenerate_repetition(text)) {
    return core::fail("OpenAI Responses returned repeated/degenerate text.");
  }
  // The summary is read after the refusals, so a refused answer never sends it. It is kept on the
  // reply in both modes.
  std::optional<std::string> reasoning = non_blank(extract_responses_reasoning_summary(answer));
  if (!plain) {
    // Reasoning pieces (flag true) go before the answer text, so a sink sees the summary first.
    if (reasoning) send_text_in_pieces(deltas, true, *reasoning);
    send_text_in_pieces(deltas, false, text);
  }
  std::optional<std::string> finish_reason = read_responses_status(answer);
  const TokenUsage usage = parse_responses_usage(answer);
  record_inference_success(context.span, context.started_at, finish_reason, usage, std::string(context.model_id));
  ProviderReply reply = openai_reply(context, std::move(text), std::move(envelope), std::move(finish_reason), usage,
                                     !plain);
  reply.reasoning_summary = std::move(reasoning);
  if (plain) reply.otel_trace_id = read_current_trace_id(context.span);
  return reply;
}

// The final payload of a Responses stream: the completed event's response,
// else the finished output items, else nothing.
std::optional<Json> responses_final_payload(const ResponsesStreamContext& stream) {
  // A completed event wins even when function call items were also gathered. A final event that
  // lacks "response" falls through to those items.
  if (stream.final_event) {
    if (const Json* response = core::find_key(*stream.final_event, "response")) return *response;
  }
  // Wraps the items as {"output": [...]} so that the same Responses output parser can read them.
  if (!stream.function_call_items.empty()) return Json{{"output", stream.function_call_items}};
  return std::nullopt;
}

}  // namespace

core::Result<ProviderReply> call_openai_chat(const CloudCallContext& context, const std::vector<HttpHeader>& headers,
                                             const Json& body) {
  auto answer = exchange_json(context, chat_post(headers, body), kChatFamily);
  if (!answer) return core::fail(std::move(answer.error()));
  // No sink is passed, because the plain mode never forwards.
  return read_chat_answer(context, *answer, true, std::nullopt);
}

core::Result<ProviderReply> stream_openai_chat(const CloudCallContext& context,
                                               const std::vector<HttpHeader>& headers, const Json& body, bool stream,
                                               const std::optional<StreamDeltaSender>& deltas) {
  if (!stream) {
    auto answer = exchange_json(context, chat_post(headers, body), kChatFamily);
    if (!answer) return core::fail(std::move(answer.error()));
    return read_chat_answer(context, *answer, false, deltas);
  }
  // The fold target for this call: the handler merges each event into `merged` and the text
  // accumulator, and forwards deltas through the state's own copy of the sink.
  OpenAiChatStreamContext state;
  state.deltas = deltas;
  auto read = exchange_event_stream(context, chat_post(headers, body), kChatFamily,
                                    [&](Json event) { handle_openai_chat_stream_event(state, std::move(event)); });
  // The state's sink copy is dropped on success and failure alike, before any error return, so no
  // later step forwards through it.
  state.deltas.reset();
  if (!read) return core::fail(std::move(read.error()));
  // Tool calls and usage are parsed from the merged document after the stream ends, not from
  // single events.
  return finish_event_stream(context, {"openai", OpenAiReplyKind::ChatCompletions, &state.merged, state.accumulator,
                                       parse_openai_chat_tool_calls(context.tool_envelope, state.merged),
                                       parse_openai_chat_usage(state.merged)});
}

core::Result<ProviderReply> call_openai_responses(const CloudCallContext& context,
                                                  const std::vector<HttpHeader>& headers, const Json& body) {
  auto answer = exchange_json(context, responses_post(headers, body), kResponsesFamily);
  if (!answer) return core::fail(std::move(answer.error()));
  return read_responses_answer(context, *answer, true, std::nullopt);
}

core::Result<ProviderReply> stream_openai_responses(const CloudCallContext& context,
                                                    const std::vector<HttpHeader>& headers, const Json& body,
                                                    bool stream, const std::optional<StreamDeltaSender>& deltas) {
  if (!stream) {
    auto answer = exchange_json(context, responses_post(headers, body), kResponsesFamily);
    if (!answer) return core::fail(std::move(answer.error()));
    return read_responses_answer(context, *answer, false, deltas);
  }
  ResponsesStreamContext state;
  state.deltas = deltas;
  auto read = exchange_event_stream(context, responses_post(headers, body), kResponsesFamily,
                                    [&](Json event) { handle_responses_stream_event(state, std::move(event)); });
  state.deltas.reset();
  if (!read) return core::fail(std::move(read.error()));
  // The payload may be absent, for example when a stream ends with no completed event and no
  // function call items. Tool calls are then parsed from an empty object and usage is a default
  // TokenUsage.
  const std::optional<Json> payload = responses_final_payload(state);
  std::optional<ProviderToolEnvelope> envelope =
      parse_responses_api_output(context.tool_envelope, payload.value_or(Json::object()));
  // finish_event_stream gets a null answer pointer when there is no payload.
  return finish_event_stream(context, {"openai", OpenAiReplyKind::Responses, payload ? &*payload : nullptr,
                                       state.accumulator, std::move(envelope),
                                       payload ? parse_responses_usage(*payload) : TokenUsage{}});
}

}  // namespace talmosk::provider
