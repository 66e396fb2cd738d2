/*
 * Sets up the process's live tracing once from the environment and feeds it from two sources.
 * `init_otel_tracing` picks the export mode and builds either a batching OTLP provider or a
 * one-by-one stdout provider. It stores the provider in a mutex-guarded process cell and then
 * installs two hooks: a span recorder that converts each ended provider-call span into an OTLP
 * span, and a log observer that turns non-info log records into events on the currently open span.
 * `shutdown_otel_tracing` removes both hooks before shutting the provider down, so nothing new
 * arrives while the last batches are sent.
 */
#include "telemetry/otel_tracing.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "core/env.hpp"
#include "core/log_record.hpp"
#include "provider/client/inference_span.hpp"
#include "telemetry/hex_id.hpp"
#include "telemetry/json_redaction.hpp"
#include "telemetry/otel_exporters.hpp"
#include "telemetry/otel_export_mode.hpp"

namespace talmosk::telemetry {

namespace {

// `set` tells a finished initialisation apart from a pending one. With export off it is true while
// `provider` stays null, and a failed initialisation leaves it false, so a later call reads the
// environment again.
struct ProviderCell {
  std::mutex mutex;
  bool set = false;
  std::shared_ptr<TracerProvider> provider;
};

ProviderCell& provider_cell() {
  static ProviderCell cell;
  return cell;
}

// Replaces the value of an existing key in place, keeping its position, or appends a new key:
// laying a=3 over [a=1, b=2] gives [a=3, b=2].
void lay_over(std::vector<OtlpAttribute>& attributes, OtlpAttribute attribute) {
  auto same_key = [&](const OtlpAttribute& held) { return held.key == attribute.key; };
  if (auto found = std::find_if(attributes.begin(), attributes.end(), same_key); found != attributes.end()) {
    found->value = std::move(attribute.value);
  } else {
    attributes.push_back(std::move(attribute));
  }
}

std::vector<OtlpAttribute> env_resource_attributes() {
  std::vector<OtlpAttribute> attributes;
  const auto text = core::read_env_text("OTEL_RESOURCE_ATTRIBUTES");
  if (!text) return attributes;
  // Entries the parser flagged as invalid are left out without an error, and for a repeated key
  // the last value wins through `lay_over`.
  for (auto& [key, value] : parse_otel_key_value_list(*text).entries) {
    lay_over(attributes, OtlpAttribute{.key = std::move(key), .value = std::move(value)});
  }
  return attributes;
}

std::uint64_t unix_nanos(core::SystemTime at) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  // Times before the epoch are clamped to 0, because OTLP times here are unsigned.
  return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

OtlpAttributeValue otlp_value(const provider::SpanValue& value) {
  return std::visit([](const auto& held) { return OtlpAttributeValue(held); }, value);
}

std::vector<OtlpAttribute> otlp_attributes(const provider::SpanAttributes& attributes) {
  std::vector<OtlpAttribute> out;
  out.reserve(attributes.size());
  for (const auto& [key, value] : attributes) out.push_back({.key = key, .value = otlp_value(value)});
  return out;
}

// Hands each ended provider-call span to the process provider.
class LiveInferenceSpans final : public provider::SpanRecorder {
 public:
  void on_span_end(provider::RecordedSpan recorded) override {
    const auto provider = process_tracer_provider();
    // If the hex ids do not decode to 16 and 8 bytes, or there is no provider, the span is dropped
    // silently.
    const auto trace_id = decode_hex_id<16>(recorded.trace_id);
    const auto span_id = decode_hex_id<8>(recorded.span_id);
    if (!provider || !trace_id || !span_id) return;
    // Provider-call spans are recorded as root spans of kind Client.
    OtlpSpanData span{.trace_id = *trace_id,
                      .span_id = *span_id,
                      .parent_span_id = std::nullopt,
                      .name = std::move(recorded.name),
                      .kind = OtlpSpanKind::Client,
                      .start_time_unix_nano = unix_nanos(recorded.start),
                      .end_time_unix_nano = unix_nanos(recorded.end),
                      .attributes = otlp_attributes(recorded.attributes),
                      .events = {}};
    for (provider::RecordedSpanEvent& event : recorded.events) {
      span.events.push_back({.time_unix_nano = unix_nanos(event.time),
                             .name = std::move(event.name),
                             .attributes = otlp_attributes(event.attributes)});
    }
    // The scope name is a static constant, which meets `FinishedSpan`'s rule that the scope name
    // must outlive every span.
    provider->end_span({.scope_name = kDefaultOtelServiceName, .span = std::move(span)});
  }
};

LiveInferenceSpans& live_inference_spans() {
  static LiveInferenceSpans recorder;
  return recorder;
}

// A text as run metadata leaves the database: "[redacted]" under a sensitive
// key, cut after 512 bytes otherwise.
std::string redacted_text(std::optional<std::string_view> key, std::string_view text) {
  const core::Json redacted = redact_sensitive_json_keys(key, core::Json(std::string(text)));
  // Anything other than a string comes back as the marker text, so the result is always a string.
  return redacted.is_string() ? redacted.get<std::string>() : std::string(kRedactedMarker);
}

class LogRecordSpanEvents final : public core::LogRecordObserver {
 public:
  void on_log_record(const core::LogRecord& record) override {
    // Info records are skipped. Records of other levels become events on whichever span is open
    // when the record is made.
    if (record.level == core::LogLevel::Info) return;
    provider::RecordedSpanEvent event{
        .name = redacted_text(std::nullopt, record.message), .time = core::now(), .attributes = {}};
    // Fields are assigned after `level` and `target`, so a field with either name replaces them.
    // The message and target are passed with no key, so only the length cut can apply to them.
    event.attributes.insert_or_assign("level", std::string(core::log_level_text(record.level)));
    event.attributes.insert_or_assign("target", redacted_text(std::nullopt, record.target));
    for (const core::LogField& field : record.fields) {
      event.attributes.insert_or_assign(std::string(field.key), redacted_text(field.key, field.value));
    }
    provider::add_event_to_open_span(std::move(event));
  }
};

}  // namespace

core::LogRecordObserver& log_record_span_events() {
  static LogRecordSpanEvents observer;
  return observer;
}

std::vector<OtlpAttribute> build_otel_resource() {
  // Order matters: the first pass fixes the key order, `service.name` and the opt-in are laid over
  // it, and the second pass of OTEL_RESOURCE_ATTRIBUTES is laid over those, so any key given there
  // keeps its value. Example: OTEL_RESOURCE_ATTRIBUTES="service.name=a" gives service.name "a"
  // whatever OTEL_SERVICE_NAME says.
  std::vector<OtlpAttribute> attributes = env_resource_attributes();
  lay_over(attributes, {.key = "service.name", .value = resolve_otel_service_name()});
  if (auto opt_in = read_semconv_stability_opt_in()) {
    lay_over(attributes, {.key = "otel.semconv.stability.opt_in", .value = std::move(*opt_in)});
  }
  for (OtlpAttribute& attribute : env_resource_attributes()) lay_over(attributes, std::move(attribute));
  return attributes;
}

core::Result<void> init_otel_tracing() {
  ProviderCell& cell = provider_cell();
  std::lock_guard lock(cell.mutex);
  // The cell's lock is held through the whole setup, so concurrent callers build at most one
  // provider. Once `set` is true, later calls return without reading the environment.
  if (cell.set) return {};
  const OtelExportMode mode = resolve_otel_export_mode();
  // When export is off, the cell is still marked set and no hooks are installed, so spans and log
  // records are never converted.
  if (mode == OtelExportMode::Off) {
    cell.set = true;
    return {};
  }
  std::shared_ptr<TracerProvider> provider;
  if (mode == OtelExportMode::Otlp) {
    const BatchSettings batch = read_batch_settings();
    auto settings = read_otlp_http_settings();
    if (!settings) return core::fail("OTLP span exporter: " + settings.error());
    // Each request's limit is the smaller of the exporter timeout and the batch export timeout:
    // the defaults of 10 s and 30 s give 10 s.
    auto exporter = make_otlp_http_span_exporter(*settings, std::min(settings->timeout, batch.export_timeout));
    if (!exporter) return core::fail("OTLP span exporter: " + exporter.error());
    provider = std::make_shared<TracerProvider>(build_otel_resource(), std::move(*exporter), SpanProcessing::Batch,
                                                batch);
  } else {
    // Stdout uses simple processing, so each span is written as it ends, on the thread that ends
    // it.
    provider = std::make_shared<TracerProvider>(build_otel_resource(), make_stdout_span_exporter(),
                                                SpanProcessing::Simple);
  }
  cell.provider = std::move(provider);
  cell.set = true;
  // The hooks are installed only after the provider is stored, so the recorder's first lookup
  // finds it.
  provider::install_process_span_recorder(&live_inference_spans());
  core::install_log_record_observer(&log_record_span_events());
  return {};
}

std::shared_ptr<TracerProvider> process_tracer_provider() {
  ProviderCell& cell = provider_cell();
  std::lock_guard lock(cell.mutex);
  return cell.provider;
}

void shutdown_otel_tracing() {
  std::shared_ptr<TracerProvider> provider = process_tracer_provider();
  if (!provider) return;
  // The hooks come out first so that no new span or event arrives during the shutdown. The cell
  // keeps the provider, so `init_otel_tracing` stays a no-op afterwards, and a second shutdown is
  // ignored by the provider itself.
  core::install_log_record_observer(nullptr);
  provider::install_process_span_recorder(nullptr);
  provider->shutdown();
}

}  // namespace talmosk::telemetry
