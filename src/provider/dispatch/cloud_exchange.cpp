#include "provider/dispatch/cloud_exchange.hpp"

#include <algorithm>

#include "core/unicode.hpp"
#include "provider/sse.hpp"

namespace talmosk::provider {

using core::Json;

namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string status_error(std::string_view family, long status, std::string_view body) {
  return std::string(family) + " returned HTTP " + provider_status_text(status) + ": " + std::string(body);
}

// The text of a failed exchange: the transport failed before a head, the
// head was an error status (its body unreadable, so empty), or the body of a
// good status could not be read (`body_failure_prefix`).
std::string exchange_failure(const HttpFailure& failure, std::string_view family,
                             std::string_view body_failure_prefix) {
  if (failure.aborted) return std::string(kProviderAbortedText);
  if (!failure.head_received || failure.status == 0) return std::string(family) + " request failed: " + failure.message;
  if (!is_success(failure.status)) return status_error(family, failure.status, "");
  return std::string(body_failure_prefix) + failure.message;
}

}  // namespace

std::string provider_status_text(long status) {
  const std::string_view phrase = http_reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

HttpRequest json_post(std::string url, std::vector<HttpHeader> headers, const Json& body) {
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
  if (!is_success(response->status)) return core::fail(status_error(family, response->status, response->body));
  auto json = core::parse_json(response->body);
  if (!json) return core::fail(invalid_json + json.error());
  return json;
}

core::Result<void> exchange_event_stream(const CloudCallContext& context, const HttpRequest& request,
                                         std::string_view family, const std::function<void(Json event)>& on_event) {
  SseLineSplitter splitter;
  std::optional<std::string> event_error;
  std::string error_body;
  const SseLineSplitter::LineSink on_line = [&](std::string_view line) {
    if (event_error || is_aborted(context.abort)) return;
    auto event = parse_sse_data_line(decode_sse_line(line));
    if (!event) {
      event_error = std::move(event.error());
    } else if (*event) {
      on_event(std::move(**event));
    }
  };
  auto exchanged = context.client.stream(request, context.abort, [&](long status, std::string_view piece) {
    if (!is_success(status)) {
      error_body.append(piece);
      return true;
    }
    if (is_aborted(context.abort)) return false;
    splitter.feed(piece, on_line);
    return !event_error.has_value();
  });
  if (is_aborted(context.abort)) return core::fail(std::string(kProviderAbortedText));
  if (event_error) return core::fail(std::move(*event_error));
  if (!exchanged) return core::fail(exchange_failure(exchanged.error(), family, "SSE stream read error: "));
  if (!is_success(*exchanged)) return core::fail(status_error(family, *exchanged, error_body));
  splitter.finish(on_line);
  if (event_error) return core::fail(std::move(*event_error));
  return {};
}

std::optional<TokenUsage> present_usage(const TokenUsage& usage) {
  if (usage == TokenUsage{}) return std::nullopt;
  return usage;
}

std::optional<double> first_chunk_ms(SteadyInstant start, const std::optional<SteadyInstant>& first_delta_at) {
  if (!first_delta_at) return std::nullopt;
  return std::chrono::duration<double, std::milli>(*first_delta_at - start).count();
}

}  // namespace talmosk::provider
