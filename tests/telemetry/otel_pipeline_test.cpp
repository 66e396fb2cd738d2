// The live trace pipeline: batching, the queue limit, shutdown, the OTLP/HTTP
// exporter against the collector double, the resource, the exporter settings
// and the re-emission of a stored run.
#include "telemetry/otel_pipeline.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log_record.hpp"
#include "provider/client/inference_span.hpp"
#include "run_trace_samples.hpp"
#include "support/build_paths.hpp"
#include "support/otlp_collector.hpp"
#include "support/protobuf_wire.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/graph_trace_network.hpp"
#include "telemetry/json_redaction.hpp"
#include "telemetry/otel_export_mode.hpp"
#include "telemetry/otel_exporters.hpp"
#include "telemetry/otel_tracing.hpp"
#include "telemetry/run_trace_otlp_document.hpp"
#include "telemetry/stored_span.hpp"

namespace talmosk::telemetry {
namespace otel_pipeline_test {

using core::Json;
using testing::decode;
using testing::only;
using testing::ScopedEnv;

// Keeps every exported span; optionally holds the first export until released.
class CapturingExporter final : public SpanExporter {
 public:
  // Shared between the test and the exporter through a shared_ptr, so the test can still read it
  // after the provider owns the exporter. The mutex guards every field. The exporter notifies
  // `changed` when it sets `entered`, and the test notifies after it sets `released`. `batches`
  // keeps each export call's spans in arrival order.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<FinishedSpan>> batches;
    bool hold_first = false;
    bool entered = false;
    bool released = false;
  };
  // Takes shared ownership of the state, so the state outlives the exporter that the provider
  // destroys at shutdown.
  explicit CapturingExporter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // The resource argument is ignored. The whole call runs under the mutex, except while `wait`
  // releases it. On the first call with `hold_first` set, it marks `entered`, wakes the test, and
  // blocks until `released`. Every call then appends its batch and reports success.
  core::Result<void> export_spans(const std::vector<OtlpAttribute>&, const std::vector<FinishedSpan>& spans) override {
    std::unique_lock lock(state_->mutex);
    if (state_->hold_first && !state_->entered) {
      state_->entered = true;
      state_->changed.notify_all();
      // `wait` drops the mutex while blocked, which is what lets the test take it to set
      // `released`.
      state_->changed.wait(lock, [&] { return state_->released; });
    }
    state_->batches.push_back(spans);
    return {};
  }

 private:
  std::shared_ptr<State> state_;
};

// Only the name and the scope are set; ids, times and attributes keep their defaults. Spans share
// the scope "s" unless one is passed, which matters wherever the exporter splits requests by
// scope.
FinishedSpan span_named(std::string name, std::string_view scope = "s") {
  FinishedSpan span;
  span.scope_name = scope;
  span.span.name = std::move(name);
  return span;
}

// Flattens the batches under the lock, in export order. For example, batches {a,b} and {c,d} give
// a, b, c, d.
std::vector<std::string> exported_names(CapturingExporter::State& state) {
  std::lock_guard lock(state.mutex);
  std::vector<std::string> names;
  for (const auto& batch : state.batches) {
    for (const auto& span : batch) names.push_back(span.span.name);
  }
  return names;
}

// The one-hour delay means the timer never fires during a test, so exports come only from a full
// batch, a flush or shutdown. A queue of 2 and a batch of 2 make the drop count easy to trace.
const BatchSettings kSlowSchedule{.schedule_delay = std::chrono::hours(1),
                                  .export_timeout = std::chrono::seconds(5),
                                  .max_queue_size = 2,
                                  .max_export_batch_size = 2};

// Traced: a and b fill one batch, and the worker blocks exporting them. c and d fill the two queue
// slots, e finds the queue full and is dropped, and shutdown then exports c and d.
TEST(OtelPipeline, FullBatchGoesAtOnceAndAFullQueueDropsAndCounts) {
  auto state = std::make_shared<CapturingExporter::State>();
  state->hold_first = true;
  TracerProvider provider({}, std::make_unique<CapturingExporter>(state), SpanProcessing::Batch, kSlowSchedule);
  provider.end_span(span_named("a"));
  provider.end_span(span_named("b"));  // a full batch wakes the thread long before the schedule
  {
    std::unique_lock lock(state->mutex);
    // Waiting until the exporter is inside the held export ensures a and b have left the queue
    // before c, d and e arrive. Otherwise more than one span could be dropped.
    ASSERT_TRUE(state->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state->entered; }));
  }
  provider.end_span(span_named("c"));
  provider.end_span(span_named("d"));
  provider.end_span(span_named("e"));  // the queue holds two while the exporter is busy
  EXPECT_EQ(provider.dropped_spans(), 1u);
  {
    std::lock_guard lock(state->mutex);
    // Set under the mutex so the exporter's wait predicate sees it; the notify follows once the
    // lock is released.
    state->released = true;
  }
  state->changed.notify_all();
  // Releases the held export and drains c and d before returning, since the names are checked
  // right after.
  provider.shutdown();
  EXPECT_EQ(exported_names(*state), (std::vector<std::string>{"a", "b", "c", "d"}));
  // A span ended after shutdown is neither queued nor exported, so the count stays at 4.
  provider.end_span(span_named("late"));
  EXPECT_EQ(exported_names(*state).size(), 4u);
}

// Queue and batch sizes of 100 mean nothing is sent until force_flush or shutdown. The check right
// after force_flush shows that it returns only once the queued span is exported. A second shutdown
// neither fails nor exports anything twice.
TEST(OtelPipeline, FlushAndShutdownExportWhatIsQueued) {
  auto state = std::make_shared<CapturingExporter::State>();
  TracerProvider provider({}, std::make_unique<CapturingExporter>(state), SpanProcessing::Batch,
                          {.schedule_delay = std::chrono::hours(1), .export_timeout = std::chrono::seconds(5),
                           .max_queue_size = 100, .max_export_batch_size = 100});
  provider.end_span(span_named("a"));
  provider.force_flush();
  EXPECT_EQ(exported_names(*state), std::vector<std::string>{"a"});
  provider.end_span(span_named("b"));
  provider.shutdown();
  provider.shutdown();
  EXPECT_EQ(exported_names(*state), (std::vector<std::string>{"a", "b"}));
}

// Values are trimmed, so " 250 " reads as 250 ms. An export timeout of "0" reads as 30000 ms. A
// batch size of 64 above a queue of 10 is cut down to 10.
TEST(OtelPipeline, BatchSettingsComeFromTheEnvironment) {
  const ScopedEnv delay("OTEL_BSP_SCHEDULE_DELAY", " 250 ");
  const ScopedEnv timeout("OTEL_BSP_EXPORT_TIMEOUT", "0");
  const ScopedEnv queue("OTEL_BSP_MAX_QUEUE_SIZE", "10");
  const ScopedEnv batch("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "64");
  const BatchSettings settings = read_batch_settings();
  EXPECT_EQ(settings.schedule_delay, std::chrono::milliseconds(250));
  EXPECT_EQ(settings.export_timeout, std::chrono::milliseconds(30000));
  EXPECT_EQ(settings.max_queue_size, 10u);
  EXPECT_EQ(settings.max_export_batch_size, 10u);
}

// Cases, traced. With nothing set, the local default is used. A base endpoint gets "/v1/traces"
// appended, without a doubled slash after a trailing one. The traces-specific endpoint is taken as
// given, after trimming, and wins over the base. Empty values count as unset. A value without a
// scheme is rejected.
TEST(OtlpHttpSettings, EndpointHeadersAndTimeout) {
  struct Case {
    std::optional<std::string> traces, base, expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "http://localhost:4318/v1/traces"},
      {std::nullopt, "http://collector:4318/", "http://collector:4318/v1/traces"},
      {std::nullopt, "https://collector", "https://collector/v1/traces"},
      {" http://other/custom ", "http://collector", "http://other/custom"},
      {"", "", "http://localhost:4318/v1/traces"},
      {"collector:4318", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case sets both variables only for its own iteration, so one case never sees the
    // previous case's values.
    const ScopedEnv traces("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", c.traces);
    const ScopedEnv base("OTEL_EXPORTER_OTLP_ENDPOINT", c.base);
    const auto settings = read_otlp_http_settings();
    if (!c.expected) {
      ASSERT_FALSE(settings);
      // The rejected value contains "collector", so this check proves the error text does not echo
      // the configured endpoint.
      EXPECT_EQ(settings.error().find("collector"), std::string::npos) << "the endpoint stays out of the error";
      continue;
    }
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->endpoint, *c.expected);
  }
  {
    const ScopedEnv general("OTEL_EXPORTER_OTLP_HEADERS", "x-general=1");
    // The traces-specific list replaces the general one, since x-general is absent from the
    // result. Keys and values are trimmed, and values are percent-decoded ("s%20ecret" → "s
    // ecret"). An entry splits at its first '=' only, keeping "c=d". The trailing empty entry is
    // skipped.
    const ScopedEnv specific("OTEL_EXPORTER_OTLP_TRACES_HEADERS", " api-key = s%20ecret , x-b=c=d ,");
    const ScopedEnv timeout("OTEL_EXPORTER_OTLP_TIMEOUT", "2500");
    const auto settings = read_otlp_http_settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->headers, (std::vector<std::pair<std::string, std::string>>{{"api-key", "s ecret"}, {"x-b", "c=d"}}));
    EXPECT_EQ(settings->timeout, std::chrono::milliseconds(2500));
  }
  // One entry without '=' makes the whole read fail. The error names the variable but neither the
  // entry nor the secret value.
  const ScopedEnv bad("OTEL_EXPORTER_OTLP_HEADERS", "api-key=secret-value,novalue");
  const auto settings = read_otlp_http_settings();
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error(), "invalid OTEL_EXPORTER_OTLP_HEADERS entry");
}

TEST(OtelResource, ServiceNameOptInAndResourceVariable) {
  // Returns the first attribute with the key. `std::get` assumes that value holds a string.
  const auto value_of = [](const std::vector<OtlpAttribute>& attributes, std::string_view key) -> std::optional<std::string> {
    for (const auto& attribute : attributes) {
      if (attribute.key == key) return std::get<std::string>(attribute.value);
    }
    return std::nullopt;
  };
  {
    const ScopedEnv name("OTEL_SERVICE_NAME", std::nullopt);
    const ScopedEnv attributes("OTEL_RESOURCE_ATTRIBUTES", std::nullopt);
    // A blank opt-in counts as unset, so the resource holds only the default service name.
    const ScopedEnv opt_in("OTEL_SEMCONV_STABILITY_OPT_IN", "   ");
    const auto resource = build_otel_resource();
    ASSERT_EQ(resource.size(), 1u);
    EXPECT_EQ(value_of(resource, "service.name"), "tal-mosk-studio");
  }
  {
    // An empty service name is kept as empty rather than replaced by the default. The opt-in value
    // is stored untrimmed. Resource attribute values are percent-decoded ("dev%2Cqa" → "dev,qa").
    const ScopedEnv name("OTEL_SERVICE_NAME", "");
    const ScopedEnv attributes("OTEL_RESOURCE_ATTRIBUTES", "deployment.environment=dev%2Cqa");
    const ScopedEnv opt_in("OTEL_SEMCONV_STABILITY_OPT_IN", " gen_ai_latest ");
    const auto resource = build_otel_resource();
    EXPECT_EQ(value_of(resource, "service.name"), "");
    EXPECT_EQ(value_of(resource, "otel.semconv.stability.opt_in"), " gen_ai_latest ");
    EXPECT_EQ(value_of(resource, "deployment.environment"), "dev,qa");
  }
  // A service.name given in OTEL_RESOURCE_ATTRIBUTES wins over OTEL_SERVICE_NAME.
  const ScopedEnv name("OTEL_SERVICE_NAME", "named");
  const ScopedEnv attributes("OTEL_RESOURCE_ATTRIBUTES", "service.name=from-resource");
  EXPECT_EQ(value_of(build_otel_resource(), "service.name"), "from-resource");
}

// Three spans in scopes one, two, one make two posts, grouped by scope: a and c in one request, b
// in the other. The per-request counts {2, 1} show that requests follow the scope's first
// appearance.
TEST(OtlpHttpExporter, PostsOneProtobufRequestPerScopeWithTheHeaders) {
  testing::OtlpCollector collector;
  const ScopedEnv endpoint("OTEL_EXPORTER_OTLP_ENDPOINT", collector.base_url());
  const ScopedEnv traces("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", std::nullopt);
  const ScopedEnv headers("OTEL_EXPORTER_OTLP_HEADERS", "x-api-key=k1");
  const auto settings = read_otlp_http_settings();
  ASSERT_TRUE(settings);
  auto exporter = make_otlp_http_span_exporter(*settings, std::chrono::seconds(5));
  ASSERT_TRUE(exporter);
  const std::vector<OtlpAttribute> resource{{"service.name", std::string("tal-mosk-studio")}};
  ASSERT_TRUE((*exporter)->export_spans(resource, {span_named("a", "one"), span_named("b", "two"), span_named("c", "one")}));
  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::size_t> spans_per_request;
  for (const auto& request : requests) {
    EXPECT_EQ(request.path, "/v1/traces");
    EXPECT_EQ(request.content_type, "application/x-protobuf");
    EXPECT_EQ(request.headers.at("x-api-key"), "k1");
    // OTLP protobuf layout: field 1 of the request is a ResourceSpans, field 2 of that is a
    // ScopeSpans, and field 2 of a ScopeSpans repeats once per span.
    const auto resource_spans = decode(only(decode(request.body), 1).bytes);
    const auto scope_spans = decode(only(resource_spans, 2).bytes);
    spans_per_request.push_back(testing::all_of(scope_spans, 2).size());
  }
  EXPECT_EQ(spans_per_request, (std::vector<std::size_t>{2, 1}));

}

// A run without a live trace id, as the document builder sees it.
const Json kRun = Json::parse(R"({"runId": "r1", "task": "summarize", "status": "blocked", "createdAt": "1000",
    "metadata": {"runtimeTimings": {"providerHttpMs": 40}, "performance": {"nodes": [{"nodeId": "a", "durationMs": 5}]}}})");

// Sends again what the collector could not take for now, a bounded number of
// times; any other refusal is final.
TEST(OtlpHttpExporter, RetriesARetryableRefusalABoundedNumberOfTimes) {
  // 429 and these 5xx statuses are retryable; success and the other client errors are final.
  for (const long status : {429L, 500L, 502L, 503L, 504L}) EXPECT_TRUE(is_retryable_otlp_status(status)) << status;
  for (const long status : {200L, 400L, 401L, 404L, 413L}) EXPECT_FALSE(is_retryable_otlp_status(status)) << status;

  testing::OtlpCollector collector;
  // Two attempts with 1 ms backoff keep the retry cases quick. The collector answers queued
  // statuses first, and afterwards whatever it answers by default.
  OtlpHttpSettings settings{.endpoint = collector.base_url() + "/v1/traces",
                            .headers = {},
                            .timeout = std::chrono::seconds(5),
                            .retry = {.max_attempts = 2, .initial_backoff = std::chrono::milliseconds(1),
                                      .max_backoff = std::chrono::milliseconds(1)}};
  auto exporter = make_otlp_http_span_exporter(settings, std::chrono::seconds(5));
  ASSERT_TRUE(exporter);
  const std::vector<OtlpAttribute> resource{{"service.name", std::string("tal-mosk-studio")}};
  struct Case {
    std::vector<int> answers;
    std::size_t posts;
    std::string error;  // empty: the export succeeds
  };
  // Traced: one 503 then the collector's default answer gives 2 posts and success. Two 503s use up
  // both attempts and report the last status. A 400 is final after 1 post.
  const std::vector<Case> cases{
      {{503}, 2, ""},
      {{503, 503}, 2, "OTLP export answered HTTP 503 Service Unavailable"},
      {{400}, 1, "OTLP export answered HTTP 400 Bad Request"},
  };
  for (const Case& c : cases) {
    // The collector keeps every request across cases, so each case counts only the posts made
    // since it started.
    const std::size_t before = collector.requests().size();
    for (const int status : c.answers) collector.answer_next(status);
    const auto exported = (*exporter)->export_spans(resource, {span_named("a")});
    EXPECT_EQ(collector.requests().size() - before, c.posts) << c.answers.front();
    // An empty expected error means the export must succeed.
    EXPECT_EQ(exported ? std::string() : exported.error(), c.error);
  }

  // A collector that answers nothing is tried again as well.
  settings.endpoint = "http://127.0.0.1:9/v1/traces";
  // Nothing is expected to listen on port 9, so the request fails in transport rather than with a
  // status.
  auto unreachable = make_otlp_http_span_exporter(settings, std::chrono::seconds(5));
  ASSERT_TRUE(unreachable);
  const auto failed = (*unreachable)->export_spans(resource, {span_named("a")});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("OTLP export request failed: ")) << failed.error();
}

// Three stored runs re-emitted through the batch pipeline, each with the live
// span of its provider call, while the collector refuses the first post once:
// that post is sent again, and every span arrives exactly once.
TEST(OtlpHttpExporter, ARefusedPostLosesNoSpanOfTheRunsBatchedWithIt) {
  // Traced: each run re-emits 4 spans in the run-trace scope plus 1 live span in the default
  // scope. Each flush sends one post per scope, so 3 runs give 6 posts, plus the refused first
  // post sent once more, for 7.
  testing::OtlpCollector collector;
  collector.answer_next(500);
  OtlpHttpSettings settings{.endpoint = collector.base_url() + "/v1/traces",
                            .headers = {},
                            .timeout = std::chrono::seconds(5),
                            .retry = {.max_attempts = 3, .initial_backoff = std::chrono::milliseconds(1),
                                      .max_backoff = std::chrono::milliseconds(4)}};
  auto exporter = make_otlp_http_span_exporter(settings, std::chrono::seconds(5));
  ASSERT_TRUE(exporter);
  TracerProvider provider({}, std::move(*exporter), SpanProcessing::Batch,
                          {.schedule_delay = std::chrono::hours(1), .export_timeout = std::chrono::seconds(5),
                           .max_queue_size = 64, .max_export_batch_size = 64});
  std::size_t ended = 0;
  for (int run = 1; run <= 3; ++run) {
    Json stored = kRun;
    stored["runId"] = "r" + std::to_string(run);
    ASSERT_TRUE(reemit_run_trace_spans(stored, provider));
    FinishedSpan live = span_named("chat m1", kDefaultOtelServiceName);
    // Only the first id byte differs, which keeps the three live spans apart when arrivals are
    // keyed by their ids.
    live.span.span_id[0] = static_cast<std::uint8_t>(run);
    provider.end_span(std::move(live));
    ended += 5;  // the root, the node, the provider call and the harness re-emitted, and the live span
    // Flushing per run gives each run its own pair of posts, so the refused first post holds one
    // run's spans.
    provider.force_flush();
  }
  provider.shutdown();

  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 7u) << "two scopes a run, and the refused post once more";
  std::map<std::string, int> arrivals;  // trace id and span id
  // Starts at 1 because request 0 is the refused post, whose body arrives again as request 1.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    const auto scope_spans = decode(only(decode(only(decode(requests[i].body), 1).bytes), 2).bytes);
    for (const auto& field : testing::all_of(scope_spans, 2)) {
      const auto span = decode(field.bytes);
      // The key is the raw trace id bytes (span field 1) followed by the span id bytes (field 2).
      ++arrivals[only(span, 1).bytes + only(span, 2).bytes];
    }
  }
  // 15 distinct spans, each counted once, so the retry neither lost nor duplicated any.
  EXPECT_EQ(arrivals.size(), ended);
  for (const auto& [id, count] : arrivals) EXPECT_EQ(count, 1);
  // The refused body is the one sent again.
  EXPECT_EQ(requests[0].body, requests[1].body);
}

// A collector that takes the connection and never answers holds the exit
// for the exit limit at most: the export in progress is aborted, and its
// spans and those still queued are dropped and told in one log line.
TEST(OtlpHttpExporter, ACollectorThatNeverAnswersHoldsTheExitOnlyForItsLimit) {
  // The collector accepts the connection and never replies, so the export would otherwise wait out
  // its own 30 s timeout.
  testing::OtlpCollector collector;
  collector.never_answer();
  OtlpHttpSettings settings{.endpoint = collector.base_url() + "/v1/traces",
                            .headers = {},
                            .timeout = std::chrono::seconds(30),
                            .retry = {.max_attempts = 3, .initial_backoff = std::chrono::milliseconds(1),
                                      .max_backoff = std::chrono::milliseconds(4)}};
  auto exporter = make_otlp_http_span_exporter(settings, std::chrono::seconds(30));
  ASSERT_TRUE(exporter);
  TracerProvider provider({}, std::move(*exporter), SpanProcessing::Batch,
                          {.schedule_delay = std::chrono::hours(1), .export_timeout = std::chrono::seconds(30),
                           .max_queue_size = 64, .max_export_batch_size = 2});
  // Two spans fill a batch, which goes to the silent collector; three more wait behind it.
  for (int n = 0; n < 5; ++n) {
    FinishedSpan span = span_named("chat m1", kDefaultOtelServiceName);
    span.span.span_id[0] = static_cast<std::uint8_t>(n + 1);
    provider.end_span(std::move(span));
  }
  // Shutdown must start only once the first batch is actually in flight to the silent collector.
  ASSERT_TRUE(collector.wait_for_requests(1, std::chrono::minutes(1)));
  ::testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  // The 300 ms limit bounds the whole exit, including the export that is already running.
  provider.shutdown(std::chrono::milliseconds(300));
  const auto waited = std::chrono::steady_clock::now() - started;
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // Traced: 2 spans in the aborted export plus 3 still queued gives 5.
  EXPECT_EQ(provider.dropped_at_exit(), 5u);
  EXPECT_LT(waited, std::chrono::seconds(20)) << "the exit does not wait out the export's own 30 s";
  EXPECT_NE(logged.find("OpenTelemetry export stopped at exit after 300 ms: 5 spans dropped."), std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("OpenTelemetry export failed"), std::string::npos) << "one line, not one per batch";
  // Only the first post was made: the aborted export was not retried, and the queued spans were
  // never sent.
  EXPECT_EQ(collector.requests().size(), 1u);
}

// A warning or an error logged during a provider call becomes an event of
// its span, redacted as run metadata is; infos, and records outside any span
// or on another thread, do not.
TEST(LogRecordBridge, WarningsAndErrorsInsideASpanBecomeItsRedactedEvents) {
  // Receives every span that ends while it is installed through ScopedSpanRecorder.
  struct Capture final : provider::SpanRecorder {
    std::vector<provider::RecordedSpan> spans;
    void on_span_end(provider::RecordedSpan span) override { spans.push_back(std::move(span)); }
  } capture;
  provider::ScopedSpanRecorder recording(capture);
  // The observer is process-wide, so it is removed before the checks to leave later tests
  // unaffected.
  core::install_log_record_observer(&log_record_span_events());
  core::log_record(core::LogLevel::Warn, "egress_gate", "outside any span");
  {
    auto span = provider::start_inference_span({.operation_name = "chat", .request_model = "m1"});
    core::log_record(core::LogLevel::Info, "egress_gate", "context egress gate evaluation");
    // The apiKey field is redacted. Other field values are kept as the raw JSON text, quotes
    // included. The level and target are added as attributes.
    core::log_record(core::LogLevel::Warn, "egress_gate", "failed to persist supervisor pending confirm",
                     {{"apiKey", "\"sk-live-123456\""}, {"confirm_id", "\"c1\""}});
    // The open span is current only on the thread that started it, so a record from another thread
    // does not attach to it.
    std::thread([] { core::log_record(core::LogLevel::Error, "elsewhere", "another thread"); }).join();
    // A 600-character message becomes an event name of 512 characters plus kTruncatedSuffix.
    core::log_record(core::LogLevel::Error, "provider_retry", std::string(600, 'x'));
  }
  core::install_log_record_observer(nullptr);

  ASSERT_EQ(capture.spans.size(), 1u);
  const auto& events = capture.spans[0].events;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "failed to persist supervisor pending confirm");
  EXPECT_EQ(events[0].attributes, (provider::SpanAttributes{{"apiKey", std::string("[redacted]")},
                                                           {"confirm_id", std::string("\"c1\"")},
                                                           {"level", std::string("WARN")},
                                                           {"target", std::string("egress_gate")}}));
  EXPECT_EQ(events[1].name, std::string(512, 'x') + std::string(kTruncatedSuffix));
  EXPECT_EQ(std::get<std::string>(events[1].attributes.at("level")), "ERROR");
}

TEST(GraphTraceNetwork, ReemitsTheStoredSpansUnderTheirRootInOrder) {
  auto state = std::make_shared<CapturingExporter::State>();
  // Simple processing exports each span as it ends, rather than batching on a worker.
  TracerProvider provider({}, std::make_unique<CapturingExporter>(state), SpanProcessing::Simple);
  // kRun yields 4 spans: the memory root (a server span with no parent), then the graph node, the
  // provider call and the harness. All are children of the root in one trace.
  ASSERT_TRUE(reemit_run_trace_spans(kRun, provider));
  std::vector<FinishedSpan> spans;
  for (const auto& batch : state->batches) spans.insert(spans.end(), batch.begin(), batch.end());
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_EQ(spans[0].span.name, "tal_mosk.memory");
  EXPECT_EQ(spans[0].span.kind, OtlpSpanKind::Server);
  EXPECT_FALSE(spans[0].span.parent_span_id);
  EXPECT_EQ(spans[2].span.name, "gen_ai.client.inference");
  EXPECT_EQ(spans[2].span.kind, OtlpSpanKind::Client);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(spans[i].scope_name, "tal-mosk.run-trace-otel-export");
    EXPECT_EQ(spans[i].span.trace_id, spans[0].span.trace_id);
    if (i > 0) {
      EXPECT_EQ(spans[i].span.parent_span_id, spans[0].span.span_id);
    }
  }

  // With a live trace id the provider span was traced live and is left out.
  state->batches.clear();
  Json live = kRun;
  // With a live trace id, the re-emission leaves out the gen_ai.client.inference span.
  live["otelTraceId"] = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(reemit_run_trace_spans(live, provider));
  EXPECT_EQ(exported_names(*state), (std::vector<std::string>{"tal_mosk.memory", "tal_mosk.graph.node", "tal_mosk.harness"}));
}

// What a re-emission must hand the pipeline for a stored run: each span of
// its export document (the one its pinned trace-file line is written from)
// read back as a live span, in order, the provider span left out under a live
// trace id, stopping at the first span that cannot be read (with that error).
struct ReemitOutcome {
  // The spans read back from the document, in document order.
  std::vector<OtlpSpanData> spans;
  // The error of the first span that could not be read; empty when every span was read.
  std::string error;
};

// Compares field by field, and SCOPED_TRACE names the index and span name in any failure.
void expect_same_spans(const std::vector<OtlpSpanData>& actual, const std::vector<OtlpSpanData>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE("span " + std::to_string(i) + " " + expected[i].name);
    EXPECT_EQ(actual[i].name, expected[i].name);
    EXPECT_EQ(actual[i].trace_id, expected[i].trace_id);
    EXPECT_EQ(actual[i].span_id, expected[i].span_id);
    EXPECT_EQ(actual[i].parent_span_id, expected[i].parent_span_id);
    EXPECT_EQ(actual[i].kind, expected[i].kind);
    EXPECT_EQ(actual[i].start_time_unix_nano, expected[i].start_time_unix_nano);
    EXPECT_EQ(actual[i].end_time_unix_nano, expected[i].end_time_unix_nano);
    EXPECT_EQ(actual[i].attributes, expected[i].attributes);
  }
}

// Walks only the first scope of the first resource. Under a live trace id it skips the provider
// span by name. It stops at the first span `read_stored_otlp_span` rejects and keeps that error.
ReemitOutcome read_back(const Json& document, bool live) {
  ReemitOutcome out;
  for (const Json& stored : document.at(Json::json_pointer("/resourceSpans/0/scopeSpans/0/spans"))) {
    if (live && stored.at("name") == "gen_ai.client.inference") continue;
    auto span = read_stored_otlp_span(stored);
    if (!span) {
      out.error = span.error();
      break;
    }
    out.spans.push_back(std::move(*span));
  }
  return out;
}

// The golden file holds one compact JSON line per sample run, in order. `live` marks the one
// sample that carries a live trace id.
TEST(GraphTraceNetwork, EachSampleRunIsReemittedAsItsExportDocumentReadsBack) {
  std::ifstream golden(std::string(talmosk::testing::tests_source_dir()) + "/telemetry/golden/run_trace_export.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(golden, line);) lines.push_back(line);
  const std::vector<Json> runs = sample_run_traces();
  ASSERT_EQ(lines.size(), runs.size());
  const std::vector<bool> live = {false, true, false, false};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    auto state = std::make_shared<CapturingExporter::State>();
    TracerProvider provider({}, std::make_unique<CapturingExporter>(state), SpanProcessing::Simple);
    const auto reemitted = reemit_run_trace_spans(runs[i], provider);
    ReemitOutcome actual;
    if (!reemitted) actual.error = reemitted.error();
    for (const auto& batch : state->batches) {
      for (const FinishedSpan& span : batch) {
        EXPECT_EQ(span.scope_name, "tal-mosk.run-trace-otel-export");
        actual.spans.push_back(span.span);
      }
    }
    const Json document = build_run_trace_otlp_document(runs[i]);
    // Each document must match its golden line exactly in compact form.
    EXPECT_EQ(core::to_compact_json(document), lines[i]);
    const ReemitOutcome expected = read_back(document, live[i]);
    // Sample 2 is expected to hold an unreadable span; the others must read back cleanly.
    EXPECT_EQ(expected.error.empty(), i != 2) << expected.error;
    // The re-emission must stop with the same error that reading the document back gives.
    EXPECT_EQ(actual.error, expected.error);
    expect_same_spans(actual.spans, expected.spans);
  }
}

TEST(GraphTraceNetwork, OffModeAndTheNetworkSwitchSendNothing) {
  // No pipeline is installed in this process, so these only check that the
  // gates answer success without touching anything.
  const ScopedEnv disabled("OTEL_SDK_DISABLED", "true");
  const ScopedEnv network("TAL_MOSK_OTEL_GRAPH_NETWORK", "whatever");
  // With the SDK disabled, the export reports success without needing a pipeline.
  EXPECT_TRUE(export_graph_trace_otlp_network(kRun));
  EXPECT_EQ(process_tracer_provider(), nullptr);
}

}  // namespace otel_pipeline_test
}  // namespace talmosk::telemetry
