/*
 * Runs the tracer provider that sits between span producers and an exporter, and reads the
 * OTEL_BSP_* batch settings. In batch mode, producers append to `queue_` under `mutex_`, and a
 * thread started by the constructor takes batches off the queue and exports them with the lock
 * released. In simple mode, `end_span` exports on the caller's thread. `force_flush` and
 * `shutdown` talk to the batch thread through counters and flags guarded by `mutex_`: `wake_`
 * wakes the thread, and `drained_` wakes those waiting on it. `export_now` lets only one export
 * run at a time through `export_mutex_`, which is never taken while `mutex_` is held.
 */
#include "telemetry/otel_pipeline.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/env.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"

namespace talmosk::telemetry {

namespace {

// A positive decimal from the variable; none when unset, invalid or zero.
std::optional<std::uint64_t> read_positive_env(const char* name) {
  const auto value = core::read_env_text(name);
  if (!value) return std::nullopt;
  const std::string_view text = core::trim_white_space(*value);
  std::uint64_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The whole trimmed text must parse: "250" gives 250, while "250ms", "-1", "0" or an empty value
  // give none and leave the default.
  if (error != std::errc() || end != text.data() + text.size() || parsed == 0) return std::nullopt;
  return parsed;
}

}  // namespace

BatchSettings read_batch_settings() {
  BatchSettings settings;
  if (auto delay = read_positive_env("OTEL_BSP_SCHEDULE_DELAY")) {
    settings.schedule_delay = std::chrono::milliseconds(std::min<std::uint64_t>(*delay, 86'400'000));
  }
  if (auto timeout = read_positive_env("OTEL_BSP_EXPORT_TIMEOUT")) {
    settings.export_timeout = std::chrono::milliseconds(std::min<std::uint64_t>(*timeout, 86'400'000));
  }
  if (auto size = read_positive_env("OTEL_BSP_MAX_QUEUE_SIZE")) settings.max_queue_size = *size;
  if (auto size = read_positive_env("OTEL_BSP_MAX_EXPORT_BATCH_SIZE")) settings.max_export_batch_size = *size;
  // The clamp comes after both reads, so a small queue also limits the default batch:
  // OTEL_BSP_MAX_QUEUE_SIZE=100 alone gives batches of 100, not 512.
  settings.max_export_batch_size = std::min(settings.max_export_batch_size, settings.max_queue_size);
  return settings;
}

TracerProvider::TracerProvider(std::vector<OtlpAttribute> resource, std::unique_ptr<SpanExporter> exporter,
                               SpanProcessing processing, BatchSettings settings)
    : resource_(std::move(resource)), exporter_(std::move(exporter)), processing_(processing), settings_(settings) {
  // The thread is started in the body, after every member is initialised, because it reads them at
  // once.
  if (processing_ == SpanProcessing::Batch) batch_thread_ = std::thread([this] { run_batches(); });
}

// Shutting down here joins the batch thread before the members it uses are destroyed.
TracerProvider::~TracerProvider() { shutdown(); }

void TracerProvider::end_span(FinishedSpan span) {
  if (processing_ == SpanProcessing::Simple) {
    {
      std::lock_guard lock(mutex_);
      // The lock covers only the check. The export runs unlocked, so other callers are not held on
      // `mutex_`, and `export_now` still sends only one export at a time.
      if (stopping_) return;
    }
    std::vector<FinishedSpan> one;
    one.push_back(std::move(span));
    export_now(std::move(one));
    return;
  }
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  // When the queue is full, the new span is dropped (never an older one) and counted for
  // `dropped_spans`.
  if (queue_.size() >= settings_.max_queue_size) {
    ++dropped_;
    return;
  }
  queue_.push_back(std::move(span));
  // Once, when the queue fills a batch: the batch thread exports every full
  // batch before it waits again, and waking it for each later span cost the
  // thread that ends spans a system call each.
  if (queue_.size() == settings_.max_export_batch_size) wake_.notify_all();
}

void TracerProvider::force_flush() {
  if (processing_ == SpanProcessing::Simple) return;
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  // Each flush takes a ticket, and the batch thread marks every ticket issued before its drain
  // began, so callers holding tickets 1 and 2 can both be released by one drain. `stopped_` also
  // releases waiters once shutdown ends.
  const std::uint64_t target = ++flush_requests_;
  wake_.notify_all();
  drained_.wait(lock, [&] { return flushes_done_ >= target || stopped_; });
}

void TracerProvider::shutdown(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  // Exit waits for the last export: it must not sit out a backoff.
  exporter_->stop_retrying();
  wake_.notify_all();
  bool cut_short = false;
  if (batch_thread_.joinable()) {
    std::unique_lock lock(mutex_);
    // This waits for the batch thread to drain and return. On timeout the queue is emptied and
    // counted here, and `abandoned_` makes the failure of the export in flight count as a drop
    // instead of a logged error. In simple mode there is no thread, so nothing is waited for.
    if (!drained_.wait_for(lock, limit, [&] { return batches_ended_; })) {
      cut_short = true;
      abandoned_ = true;
      dropped_at_exit_ += queue_.size();
      queue_.clear();
    }
  }
  // The export in progress ends at once; the batch thread then finds
  // nothing left to send.
  if (cut_short) exporter_->abort_exports();
  if (batch_thread_.joinable()) batch_thread_.join();
  std::lock_guard lock(mutex_);
  // `stopped_` releases any `force_flush` still waiting, whose ticket the batch thread may never
  // mark.
  stopped_ = true;
  drained_.notify_all();
  if (cut_short) {
    // With the default limit and 37 spans lost, the line ends "after 2000 ms: 37 spans dropped."
    core::log_line("OpenTelemetry export stopped at exit after " + std::to_string(limit.count()) + " ms: " +
                   std::to_string(dropped_at_exit_) + " spans dropped.");
  }
}

std::uint64_t TracerProvider::dropped_spans() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::uint64_t TracerProvider::dropped_at_exit() const {
  std::lock_guard lock(mutex_);
  return dropped_at_exit_;
}

void TracerProvider::run_batches() {
  std::unique_lock lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + settings_.schedule_delay;
  for (;;) {
    // The thread wakes early for a stop, an unserved flush ticket or a full batch. A span that
    // does not complete a batch leaves it asleep until the deadline.
    wake_.wait_until(lock, deadline, [&] {
      return stopping_ || flush_requests_ != flushes_done_ || queue_.size() >= settings_.max_export_batch_size;
    });
    const bool drain = stopping_ || flush_requests_ != flushes_done_;
    // This is read before the lock is released for exporting. A flush requested during the export
    // gets a higher ticket, stays unserved, and starts another drain on the next pass, so the
    // spans ended before it are included.
    const std::uint64_t flush_target = flush_requests_;
    const bool due = std::chrono::steady_clock::now() >= deadline;
    if (drain || due || queue_.size() >= settings_.max_export_batch_size) {
      // A due export sends one batch; a drain sends until the queue is empty.
      do {
        const std::size_t take = std::min(queue_.size(), settings_.max_export_batch_size);
        if (take == 0) break;
        std::vector<FinishedSpan> batch(std::make_move_iterator(queue_.begin()),
                                        std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(take)));
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
        // The lock is released during each export so `end_span` can keep queueing. The spans taken
        // off the queue are now owned by `batch`.
        lock.unlock();
        export_now(std::move(batch));
        lock.lock();
      } while (drain || queue_.size() >= settings_.max_export_batch_size);
      // The delay restarts after any export round, including a due one that found the queue empty.
      deadline = std::chrono::steady_clock::now() + settings_.schedule_delay;
    }
    if (drain) {
      flushes_done_ = flush_target;
      drained_.notify_all();
    }
    // After a drain the queue is empty, and `end_span` queues nothing once stopping, so a stop
    // ends the thread on the same pass that drained it. `batches_ended_` is what `shutdown` waits
    // for.
    if (stopping_ && queue_.empty()) {
      batches_ended_ = true;
      drained_.notify_all();
      return;
    }
  }
}

void TracerProvider::export_now(std::vector<FinishedSpan> spans) {
  std::lock_guard lock(export_mutex_);
  auto exported = exporter_->export_spans(resource_, spans);
  if (exported) return;
  {
    // An export the exit gave up on is counted in the exit's one line.
    std::lock_guard state(mutex_);
    if (abandoned_) {
      dropped_at_exit_ += spans.size();
      return;
    }
  }
  // Otherwise the failure is logged, and the spans are not sent again.
  core::log_line("OpenTelemetry export failed: " + exported.error());
}

}  // namespace talmosk::telemetry
