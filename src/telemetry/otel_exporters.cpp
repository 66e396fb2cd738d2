/*
 * Builds the two span exporters and reads their OTLP settings from the environment. The stdout
 * exporter turns each finished span into one compact JSON line and writes the whole batch with one
 * write and one flush. The OTLP exporter groups a batch by scope name, encodes one protobuf
 * request per scope and sends each through `post`, which resends retryable failures after a
 * backoff that doubles each time. Two shared flags let the tracer provider cut this short:
 * `stopping_` ends the waits between attempts, and `aborted_` also ends the request in flight.
 * `make_otlp_http_span_exporter` is meant to be given the result of a successful
 * `read_otlp_http_settings`.
 */
#include "telemetry/otel_exporters.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>

#include "core/env.hpp"
#include "core/json.hpp"
#include "core/unicode.hpp"
#include "provider/client/http_client.hpp"
#include "provider/client/retry.hpp"
#include "telemetry/hex_id.hpp"

namespace talmosk::telemetry {

using core::Json;

namespace {

constexpr std::string_view kDefaultTracesEndpoint = "http://localhost:4318/v1/traces";

// The first of the two variables that is set.
std::optional<std::string> read_first_env(const char* specific, const char* general) {
  // A value from the specific variable hides the general one entirely; the two are never merged,
  // so when both are given only the specific headers are used.
  if (auto value = core::read_env_text(specific)) return value;
  return core::read_env_text(general);
}

// "%XX" sequences decoded; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t index = 0; index < text.size(); ++index) {
    // The bound requires two characters after the '%'. In "a%20b" the pair decodes to a space,
    // giving "a b", while a trailing "%4" or a "%zz" fails the check and is copied as it is.
    if (text[index] == '%' && index + 2 < text.size()) {
      const int high = hex_digit_value(text[index + 1]);
      const int low = hex_digit_value(text[index + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        index += 2;
        continue;
      }
    }
    out.push_back(text[index]);
  }
  return out;
}

bool is_http_url(std::string_view url) {
  const std::string lower = core::to_lower_ascii(url.substr(0, std::min<std::size_t>(url.size(), 8)));
  return (lower.starts_with("http://") && url.size() > 7) || (lower.starts_with("https://") && url.size() > 8);
}

std::string resolve_traces_endpoint() {
  if (auto traces = core::read_env_text("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT"); traces && !core::is_blank(*traces)) {
    return core::trimmed_text(*traces);
  }
  // A blank traces variable falls through to this one.
  if (auto base = core::read_env_text("OTEL_EXPORTER_OTLP_ENDPOINT"); base && !core::is_blank(*base)) {
    std::string url = core::trimmed_text(*base);
    if (url.ends_with('/')) url.pop_back();
    return url + "/v1/traces";
  }
  return std::string(kDefaultTracesEndpoint);
}

Json attribute_value_json(const OtlpAttributeValue& value) {
  // Each alternative of the attribute variant becomes JSON through the Json constructor for its
  // held type.
  return std::visit([](const auto& held) { return Json(held); }, value);
}

Json attributes_json(const std::vector<OtlpAttribute>& attributes) {
  Json out = Json::object();
  for (const OtlpAttribute& attribute : attributes) {
    out[std::string(attribute.key.view())] = attribute_value_json(attribute.value);
  }
  return out;
}

class StdoutSpanExporter final : public SpanExporter {
 public:
  core::Result<void> export_spans(const std::vector<OtlpAttribute>&, const std::vector<FinishedSpan>& spans) override {
    std::string lines;
    for (const FinishedSpan& finished : spans) {
      const OtlpSpanData& span = finished.span;
      Json events = Json::array();
      for (const OtlpSpanEvent& event : span.events) {
        events.push_back({{"name", event.name},
                          {"timeUnixNano", std::to_string(event.time_unix_nano)},
                          {"attributes", attributes_json(event.attributes)}});
      }
      // Times are written as decimal strings because present-day Unix nanoseconds, about 1.7e18,
      // exceed the 2^53 that a double holds exactly. A root span gets a JSON null parent, and
      // `kind` is written as the enum's integer.
      Json line{{"scope", finished.scope_name},
                {"name", span.name},
                {"traceId", encode_hex_id(span.trace_id)},
                {"spanId", encode_hex_id(span.span_id)},
                {"parentSpanId", span.parent_span_id ? Json(encode_hex_id(*span.parent_span_id)) : Json(nullptr)},
                {"kind", static_cast<int>(span.kind)},
                {"startTimeUnixNano", std::to_string(span.start_time_unix_nano)},
                {"endTimeUnixNano", std::to_string(span.end_time_unix_nano)},
                {"attributes", attributes_json(span.attributes)},
                {"events", std::move(events)}};
      lines += core::to_compact_json(line) + "\n";
    }
    // Because all lines were collected first, the batch goes out in one fwrite. A short write or a
    // failed flush fails the whole export.
    if (std::fwrite(lines.data(), 1, lines.size(), stdout) != lines.size() || std::fflush(stdout) != 0) {
      return core::fail("stdout span exporter: write failed");
    }
    return {};
  }
};

class OtlpHttpSpanExporter final : public SpanExporter {
 public:
  OtlpHttpSpanExporter(OtlpHttpSettings settings, std::shared_ptr<const provider::ProviderHttpClient> client)
      : settings_(std::move(settings)), client_(std::move(client)) {}

  core::Result<void> export_spans(const std::vector<OtlpAttribute>& resource,
                                  const std::vector<FinishedSpan>& spans) override {
    // One request per instrumentation scope, in the order the scopes first appear.
    std::vector<std::string_view> scopes;
    // `scopes` holds views of the spans' own scope names, which stay valid for this call. The
    // linear search keeps the order of first appearance: spans of scopes A, B, A give two
    // requests, and A's request carries the first and third spans.
    for (const FinishedSpan& span : spans) {
      if (std::find(scopes.begin(), scopes.end(), span.scope_name) == scopes.end()) scopes.push_back(span.scope_name);
    }
    std::vector<const OtlpSpanData*> of_scope;
    of_scope.reserve(spans.size());
    std::string failure;
    for (const std::string_view scope : scopes) {
      // `of_scope` holds pointers into `spans` and is refilled for each scope, so no span is
      // copied for encoding.
      of_scope.clear();
      for (const FinishedSpan& span : spans) {
        if (span.scope_name == scope) of_scope.push_back(&span.span);
      }
      // Every scope is posted; the first failure is the export's.
      auto posted = post(encode_export_trace_service_request(resource, scope, "", of_scope));
      if (!posted && failure.empty()) failure = posted.error();
    }
    if (!failure.empty()) return core::fail(failure);
    return {};
  }

  void stop_retrying() override { stopping_->store(true); }
  void abort_exports() override {
    aborted_->store(true);
    stopping_->store(true);
  }

 private:
  struct Attempt {
    core::Result<void> outcome;
    bool retryable = false;
  };

  Attempt post_once(const provider::HttpRequest& request) const {
    // This is checked before every attempt, so no request starts once the exporter is aborted. The
    // same flag is also passed to `send` for the request under way.
    if (aborted_->load()) return {core::fail(std::string("OTLP export aborted at exit.")), false};
    auto response = client_->send(request, aborted_);
    // No response at all may succeed on a resend, so it is retryable.
    if (!response) return {core::fail("OTLP export request failed: " + response.error().message), true};
    // Any status outside 200–299 fails the post. Only 429 and 5xx are retried, so a 400 or a 401
    // ends the post at its first attempt.
    if (response->status < 200 || response->status > 299) {
      return {core::fail("OTLP export answered HTTP " + provider::http_status_text(response->status)),
              is_retryable_otlp_status(response->status)};
    }
    return {{}, false};
  }

  core::Result<void> post(std::string body) const {
    provider::HttpRequest request{.method = "POST", .url = settings_.endpoint, .headers = {}, .body = std::move(body)};
    request.headers.push_back({"Content-Type", "application/x-protobuf"});
    for (const auto& [name, value] : settings_.headers) request.headers.push_back({name, value});
    // With the default policy, five attempts are separated by waits of 1 s, 2 s, 4 s and 8 s, so
    // the last failure is returned after at most 15 s of waiting; the doubling never goes past
    // `max_backoff`.
    std::chrono::milliseconds backoff = settings_.retry.initial_backoff;
    for (int attempt = 1;; ++attempt) {
      Attempt sent = post_once(request);
      // The loop stops on success, on a final refusal, on the last allowed attempt, or when the
      // provider is already stopping; that last case is how posts after shutdown get one attempt
      // each.
      if (sent.outcome || !sent.retryable || attempt >= settings_.retry.max_attempts || stopping_->load()) {
        return sent.outcome;
      }
      // The stop flag ends the wait early: the batch is given up, as at any final failure.
      if (!provider::wait_for_retry(backoff, stopping_)) return sent.outcome;
      backoff = std::min(backoff * 2, settings_.retry.max_backoff);
    }
  }

  const OtlpHttpSettings settings_;
  const std::shared_ptr<const provider::ProviderHttpClient> client_;
  // Both flags are shared atomics, so they can be handed to `send` and `wait_for_retry` and set
  // from any thread while an export runs.
  const provider::AbortFlag stopping_ = std::make_shared<std::atomic<bool>>(false);
  const provider::AbortFlag aborted_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

// The ranges are inclusive: 429 and 500 through 599 are retryable, while 408, 600 and every other
// 4xx are final.
bool is_retryable_otlp_status(long status) { return status == 429 || (status >= 500 && status <= 599); }

OtelKeyValueList parse_otel_key_value_list(std::string_view text) {
  OtelKeyValueList list;
  std::size_t start = 0;
  // The `<=` lets the text after the last comma be read as a final entry, and an empty text or a
  // trailing comma yields an empty entry that is skipped. Example: "a=1,,b = x%2Cy, =z" gives
  // ("a","1") and ("b","x,y"), and flags "=z" for its empty name.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view entry = core::trim_white_space(text.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) continue;
    // Splitting on the first '=' keeps any later ones in the value, so "k=a=b" gives ("k","a=b").
    // Decoding runs after the split, so an encoded comma or '=' stays inside its name or value.
    const std::size_t equals = entry.find('=');
    const std::string name = equals == std::string_view::npos ? std::string() : core::trimmed_text(entry.substr(0, equals));
    if (name.empty()) {
      list.had_invalid_entry = true;
      continue;
    }
    list.entries.emplace_back(percent_decode(name), percent_decode(core::trim_white_space(entry.substr(equals + 1))));
  }
  return list;
}

core::Result<OtlpHttpSettings> read_otlp_http_settings() {
  OtlpHttpSettings settings;
  settings.endpoint = resolve_traces_endpoint();
  // The check runs after the endpoint is resolved, so a malformed base endpoint also fails here.
  // The message names neither the URL nor any header value.
  if (!is_http_url(settings.endpoint)) return core::fail("the OTLP traces endpoint is not an http or https URL");
  if (auto headers = read_first_env("OTEL_EXPORTER_OTLP_TRACES_HEADERS", "OTEL_EXPORTER_OTLP_HEADERS")) {
    OtelKeyValueList parsed = parse_otel_key_value_list(*headers);
    // A single bad entry rejects the whole header list instead of sending a partial set.
    if (parsed.had_invalid_entry) return core::fail("invalid OTEL_EXPORTER_OTLP_HEADERS entry");
    settings.headers = std::move(parsed.entries);
  }
  if (auto timeout = read_first_env("OTEL_EXPORTER_OTLP_TRACES_TIMEOUT", "OTEL_EXPORTER_OTLP_TIMEOUT")) {
    const std::string_view text = core::trim_white_space(*timeout);
    std::uint64_t milliseconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
    // The whole trimmed text must be a positive decimal: "5000ms", "0" or "-1" leave the 10 s
    // default, and values above 86,400,000 (one day) are capped at that.
    if (error == std::errc() && end == text.data() + text.size() && milliseconds > 0) {
      settings.timeout = std::chrono::milliseconds(std::min<std::uint64_t>(milliseconds, 86'400'000));
    }
  }
  return settings;
}

std::unique_ptr<SpanExporter> make_stdout_span_exporter() { return std::make_unique<StdoutSpanExporter>(); }

core::Result<std::unique_ptr<SpanExporter>> make_otlp_http_span_exporter(const OtlpHttpSettings& settings,
                                                                         std::chrono::milliseconds time_limit) {
  // The limit is raised to at least 1 ms, so a zero limit from the caller never reaches the
  // client.
  auto client = provider::make_provider_http_client(std::max(time_limit, std::chrono::milliseconds(1)));
  if (!client) return core::fail(client.error());
  // The exporter keeps its own copy of the settings and shares ownership of the client.
  return std::unique_ptr<SpanExporter>(std::make_unique<OtlpHttpSpanExporter>(settings, std::move(*client)));
}

}  // namespace talmosk::telemetry
