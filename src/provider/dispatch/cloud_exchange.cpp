/*
 * Shared HTTP steps of the cloud provider adapters: building JSON POST requests, running a single
 * JSON exchange or a server-sent event stream through the context's client, and turning finished
 * results into ProviderReply values. Each failure becomes a text error prefixed with the provider
 * family, and an abort is always reported as kProviderAbortedText. Streaming splits the response
 * pieces into lines, decodes each line as an SSE event and passes events to the caller's callback.
 * finish_event_stream then rejects empty replies, records timing and usage on the span, and builds
 * the reply.
 */
#include "provider/dispatch/cloud_exchange.hpp"

#include <algorithm>

#include "core/unicode.hpp"
#include "provider/wire/sse.hpp"

namespace talmosk::provider {

using core::Json;

namespace {

bool is_cloud_success_status(long status) { return status >= 200 && status <= 299; }

// For example, family F, status 500 and body b give "F returned HTTP 500 <phrase>: b".
std::string status_error(std::string_view family, long status, std::string_view body) {
  return std::string(family) + " returned HTTP " + provider_status_text(status) + ": " + std::string(body);
}

// The text of a failed exchange: the transport failed before a head, the
// head was an error status (its body unreadable, so empty), or the body of a
// good status could not be read (`body_failure_prefix`).
std::string exchange_failure(const HttpFailure& failure, std::string_view family,
                             std::string_view body_failure_prefix) {
  // An abort is checked first, so a cancelled call is reported as aborted even when the transport
  // also failed.
  if (failure.aborted) return std::string(kProviderAbortedText);
  if (!failure.head_received || failure.status == 0) return std::string(family) + " request failed: " + failure.message;
  if (!is_cloud_success_status(failure.status)) return status_error(family, failure.status, "");
  return std::string(body_failure_prefix) + failure.message;
}

}  // namespace

// A status that has no reason phrase gives "<code> <unknown status code>".
std::string provider_status_text(long status) {
  const std::string_view phrase = http_reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

HttpRequest json_post(std::string url, std::vector<HttpHeader> headers, const Json& body) {
  // An existing Content-Type, in any letter case, is kept; otherwise application/json is added.
  const bool has_type = std::any_of(headers.begin(), headers.end(), [](const HttpHeader& header) {
    return core::equals_ignoring_ascii_case(header.name, "Content-Type");
  });
  if (!has_type) headers.push_back({"Content-Type", "application/json"});
  return HttpRequest{.method = "POST", .url = std::move(url), .headers = std::move(headers),
                     .body = core::to_compact_json(body)};
}

core::Result<Json> exchange_json(const CloudCallContext& context, const HttpRequest& request,
                                 std::string_view family) {
  auto response = context.client.send(request, context.abort);
  const std::string invalid_json = std::string(family) + " invalid JSON: ";
  if (!response) return core::fail(exchange_failure(response.error(), family, invalid_json));
  // A non-2xx status quotes the response body in the error rather than trying to parse it.
  if (!is_cloud_success_status(response->status)) return core::fail(status_error(family, response->status, response->body));
  auto json = core::parse_json(response->body);
  if (!json) return core::fail(invalid_json + json.error());
  return json;
}

core::Result<void> exchange_event_stream(const CloudCallContext& context, const HttpRequest& request,
                                         std::string_view family, const std::function<void(Json event)>& on_event) {
  SseLineSplitter splitter;
  std::optional<std::string> event_error;
  std::string error_body;
  // Once an event error is found or the call is aborted, further lines are ignored.
  const SseLineSplitter::LineSink on_line = [&](std::string_view line) {
    if (event_error || is_aborted(context.abort)) return;
    auto event = parse_decoded_sse_line(line);
    if (!event) {
      event_error = std::move(event.error());
    } else if (*event) {
      on_event(std::move(**event));
    }
  };
  // Bodies with an error status are collected whole for the message instead of being split into
  // events. Returning false stops the stream on an abort or after an event error.
  auto exchanged = context.client.stream(request, context.abort, [&](long status, std::string_view piece) {
    if (!is_cloud_success_status(status)) {
      error_body.append(piece);
      return true;
    }
    if (is_aborted(context.abort)) return false;
    splitter.feed(piece, on_line);
    return !event_error.has_value();
  });
  // The checks run in a fixed order: abort first, then event error, then transport failure, then
  // status, so the earliest cause decides the text.
  if (is_aborted(context.abort)) return core::fail(std::string(kProviderAbortedText));
  if (event_error) return core::fail(std::move(*event_error));
  if (!exchanged) return core::fail(exchange_failure(exchanged.error(), family, "SSE stream read error: "));
  if (!is_cloud_success_status(*exchanged)) return core::fail(status_error(family, *exchanged, error_body));
  // A final unterminated line is flushed only after a good stream, and that line can still produce
  // an event error.
  splitter.finish(on_line);
  if (event_error) return core::fail(std::move(*event_error));
  return {};
}

ProviderReply cloud_reply(const CloudCallContext& context, std::string_view provider_id, std::string text,
                          std::optional<ProviderToolEnvelope> envelope, std::optional<std::string> finish_reason,
                          const TokenUsage& usage, bool streamed) {
  ProviderReply reply;
  reply.ok = true;
  reply.text = std::move(text);
  reply.tool_envelope = std::move(envelope);
  // Only a streamed reply can be marked truncated, and only when its finish reason is a length
  // reason.
  reply.truncated = streamed && is_length_finish_reason(finish_reason);
  reply.finish_reason = std::move(finish_reason);
  reply.provider_id = std::string(provider_id);
  reply.model_id = std::string(context.model_id);
  reply.usage = present_usage(usage);
  reply.streamed = streamed;
  return reply;
}

core::Result<ProviderReply> finish_event_stream(const CloudCallContext& context, FinishedStream finished) {
  StreamAccumulator& acc = finished.accumulator;
  // make_empty_reply_error uses the text and any unanswered native tool calls to decide whether
  // the stream gave nothing usable; its text becomes the error.
  if (auto empty = make_empty_reply_error(finished.provider_id, finished.kind, finished.payload, acc.text,
                                          has_unanswered_native_tool_calls(finished.envelope), true)) {
    return core::fail(std::move(*empty));
  }
  const std::optional<double> ttfc = first_chunk_ms(context.started_at, acc.first_delta_at);
  record_inference_stream_success(context.span, context.started_at, acc.finish_reason, finished.usage,
                                  std::string(context.model_id), ttfc);
  ProviderReply reply = cloud_reply(context, finished.provider_id, std::move(acc.text), std::move(finished.envelope),
                                    std::move(acc.finish_reason), finished.usage, true);
  // A reasoning summary is kept trimmed, and only when it is not blank.
  const std::string_view reasoning = core::trim_white_space(acc.reasoning);
  if (!reasoning.empty()) reply.reasoning_summary = std::string(reasoning);
  reply.first_chunk_ms = ttfc;
  return reply;
}

std::optional<TokenUsage> present_usage(const TokenUsage& usage) {
  // Usage equal to a default TokenUsage is left out of the reply.
  if (usage == TokenUsage{}) return std::nullopt;
  return usage;
}

std::optional<double> first_chunk_ms(SteadyInstant start, const std::optional<SteadyInstant>& first_delta_at) {
  if (!first_delta_at) return std::nullopt;
  // For example, a first delta 250 ms after the start gives 250.0, and no delta gives nothing.
  return std::chrono::duration<double, std::milli>(*first_delta_at - start).count();
}

}  // namespace talmosk::provider
