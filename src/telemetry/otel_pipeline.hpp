// The live trace pipeline: finished spans (explicit ids, times, kind,
// parent, attributes, each with the name of the instrumentation scope that
// made it) go from a tracer provider to a span exporter, either in batches on
// a thread of the provider's own or one by one on the thread that ends them.
//
// Ending a span never blocks on the exporter in batch mode: the span is put
// on a bounded queue; when the queue is full the span is dropped and counted.
// The batch thread exports when a batch is full or the schedule delay has
// passed, and whatever is queued at shutdown. Every member is safe from any
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "telemetry/otlp_protobuf.hpp"

namespace talmosk::telemetry {

struct FinishedSpan {
  // The instrumentation scope's name: a constant of the code that made the
  // span, so it must outlive every span (a copy per span cost the re-emission
  // of stored runs an allocation each).
  std::string_view scope_name;
  OtlpSpanData span;
};

// Receives finished spans. One export call at a time per exporter.
class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  // Exports `spans` with the provider's resource; an error is logged by the
  // caller and the spans are gone.
  virtual core::Result<void> export_spans(const std::vector<OtlpAttribute>& resource,
                                          const std::vector<FinishedSpan>& spans) = 0;
  // The provider is shutting down: an export waiting to send again gives up
  // now, and later exports make one attempt each. Any thread.
  virtual void stop_retrying() {}
  // The exit waits no longer: an export in progress ends now, unsent, and
  // later ones send nothing. Any thread.
  virtual void abort_exports() {}
};

// The batch settings, from the standard OTEL_BSP_* variables (a positive
// decimal; unset, invalid or zero gives the default).
struct BatchSettings {
  std::chrono::milliseconds schedule_delay{5000};   // OTEL_BSP_SCHEDULE_DELAY
  std::chrono::milliseconds export_timeout{30000};  // OTEL_BSP_EXPORT_TIMEOUT
  std::size_t max_queue_size = 2048;                // OTEL_BSP_MAX_QUEUE_SIZE
  std::size_t max_export_batch_size = 512;          // OTEL_BSP_MAX_EXPORT_BATCH_SIZE, at most the queue size
};

BatchSettings read_batch_settings();

enum class SpanProcessing { Batch, Simple };

// How long the exit waits for the last exports: what is not sent by then is
// dropped (a collector that accepts and never answers must not hold it).
inline constexpr std::chrono::milliseconds kExitExportLimit{2000};

class TracerProvider {
 public:
  TracerProvider(std::vector<OtlpAttribute> resource, std::unique_ptr<SpanExporter> exporter,
                 SpanProcessing processing, BatchSettings settings = {});
  ~TracerProvider();  // shuts down
  TracerProvider(const TracerProvider&) = delete;
  TracerProvider& operator=(const TracerProvider&) = delete;

  // Hands over one finished span; after shutdown it is dropped silently.
  void end_span(FinishedSpan span);
  // Exports everything queued so far and waits for it.
  void force_flush();
  // Exports what is queued and stops the batch thread, waiting at most
  // `limit` for it: then the export in progress is aborted, and its spans
  // and those still queued are dropped, counted and told in one log line.
  // Later calls do nothing.
  void shutdown(std::chrono::milliseconds limit = kExitExportLimit);
  // Spans dropped because the queue was full.
  std::uint64_t dropped_spans() const;
  // Spans dropped because the exit stopped waiting for them.
  std::uint64_t dropped_at_exit() const;
  const std::vector<OtlpAttribute>& resource() const { return resource_; }

 private:
  void run_batches();
  void export_now(std::vector<FinishedSpan> spans);

  const std::vector<OtlpAttribute> resource_;
  const std::unique_ptr<SpanExporter> exporter_;
  const SpanProcessing processing_;
  const BatchSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<FinishedSpan> queue_;
  std::uint64_t dropped_ = 0;
  std::uint64_t flush_requests_ = 0;
  std::uint64_t flushes_done_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
  bool batches_ended_ = false;   // the batch thread has returned
  bool abandoned_ = false;       // the exit stopped waiting: failed exports are drops
  std::uint64_t dropped_at_exit_ = 0;
  std::mutex export_mutex_;  // one export at a time (simple mode exports on the caller's thread)
  std::thread batch_thread_;
};

}  // namespace talmosk::telemetry
