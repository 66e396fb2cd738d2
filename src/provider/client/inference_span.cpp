/*
 * Implements the span facade: a process-wide atomic slot holds the current recorder, and
 * start_inference_span reads it once to decide whether a span is enabled. An enabled span owns a
 * heap RecordedSpan with random hex ids and registers a raw pointer to it in its opening thread's
 * list of open spans, kept in one mutex-guarded map. The record_* helpers add latency, response
 * and usage attributes through set. The destructor unregisters the span, stamps its end and hands
 * it to the recorder; discard only unregisters. add_event_to_open_span appends to the last entry
 * of the calling thread's list.
 */
#include "provider/client/inference_span.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "core/uuid.hpp"

namespace talmosk::provider {
namespace {

// A function-local static, so the slot is initialised on first use and every caller shares the
// same one.
std::atomic<SpanRecorder*>& recorder_slot() {
  static std::atomic<SpanRecorder*> slot{nullptr};
  return slot;
}

// The enabled spans each thread has open, innermost last. A span may end on
// another thread than its opener's, so the lists live behind one lock rather
// than in thread-local storage; a provider call opens one span, so the lock
// is taken twice per call and once per logged warning.
struct OpenSpans {
  std::mutex mutex;
  // A thread's key exists only while it has an enabled span open; close removes the key once its
  // list empties.
  std::unordered_map<std::thread::id, std::vector<RecordedSpan*>> by_thread;
};

OpenSpans& open_spans() {
  static OpenSpans spans;
  return spans;
}

// `Size` random bytes from the secure source as lower-case hex digits.
template <std::size_t Size>
std::string new_random_hex_id() {
  std::array<unsigned char, Size> bytes{};
  core::secure_random_bytes(bytes.data(), bytes.size());
  std::string id;
  // Two digits per byte, so 16 bytes give the 32-digit trace id and 8 bytes the 16-digit span id.
  for (unsigned char byte : bytes) id += fmt::format("{:02x}", byte);
  return id;
}

double elapsed_ms(SteadyInstant start) {
  // Fractional milliseconds on the steady clock, e.g. 1500 µs elapsed gives 1.5.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void set_count(InferenceSpan& span, std::string_view key, const std::optional<std::uint64_t>& count) {
  // Absent counts set nothing; present ones are stored as signed 64-bit values, the only integer
  // alternative SpanValue has.
  if (count) span.set(key, static_cast<std::int64_t>(*count));
}

}  // namespace

void install_process_span_recorder(SpanRecorder* recorder) {
  // Release pairs with the acquire load in start_inference_span, so a recorder built before
  // installing is fully visible to the thread that opens a span.
  recorder_slot().store(recorder, std::memory_order_release);
}

ScopedSpanRecorder::ScopedSpanRecorder(SpanRecorder& recorder)
    : previous_(recorder_slot().exchange(&recorder, std::memory_order_acq_rel)) {}

ScopedSpanRecorder::~ScopedSpanRecorder() { recorder_slot().store(previous_, std::memory_order_release); }

InferenceSpan::InferenceSpan(InferenceSpan&& other) noexcept
    : recorder_(std::exchange(other.recorder_, nullptr)), span_(std::move(other.span_)), opener_(other.opener_) {}

InferenceSpan::~InferenceSpan() {
  if (recorder_ == nullptr) return;
  // Unregister first, so add_event_to_open_span cannot reach the RecordedSpan while it is being
  // moved out to the recorder.
  close();
  span_->end = core::now();
  recorder_->on_span_end(std::move(*span_));
}

void InferenceSpan::discard() {
  if (recorder_ != nullptr) close();
  // Afterwards set does nothing and the destructor skips the recorder; span_ itself is freed with
  // the object.
  recorder_ = nullptr;
}

void InferenceSpan::close() {
  OpenSpans& spans = open_spans();
  std::lock_guard lock(spans.mutex);
  // Looks up the opener's list, not the current thread's, so a span ended on another thread still
  // leaves the right list.
  const auto list = spans.by_thread.find(opener_);
  if (list == spans.by_thread.end()) return;
  std::erase(list->second, span_.get());
  if (list->second.empty()) spans.by_thread.erase(list);
}

void InferenceSpan::set(std::string_view key, SpanValue value) {
  if (recorder_ == nullptr) return;
  // Setting a key again replaces its value, so the last call wins.
  span_->attributes.insert_or_assign(std::string(key), std::move(value));
}

bool add_event_to_open_span(RecordedSpanEvent event) {
  OpenSpans& spans = open_spans();
  std::lock_guard lock(spans.mutex);
  // Only spans the calling thread opened can receive the event.
  const auto list = spans.by_thread.find(std::this_thread::get_id());
  if (list == spans.by_thread.end() || list->second.empty()) return false;
  // The innermost span is last, because start pushes new spans at the end.
  list->second.back()->events.push_back(std::move(event));
  return true;
}

InferenceSpan start_inference_span(const InferenceSpanAttributes& attributes) {
  InferenceSpan span;
  // Read once: a recorder installed later does not enable this span, and removing it later does
  // not disable it.
  span.recorder_ = recorder_slot().load(std::memory_order_acquire);
  if (span.recorder_ == nullptr) return span;
  span.span_ = std::make_unique<RecordedSpan>();
  // For example "chat" and "gpt-4o-mini" give "chat gpt-4o-mini".
  span.span_->name = attributes.operation_name + " " + attributes.request_model;
  span.span_->trace_id = new_random_hex_id<16>();
  span.span_->span_id = new_random_hex_id<8>();
  span.span_->start = core::now();
  span.opener_ = std::this_thread::get_id();
  {
    OpenSpans& spans = open_spans();
    std::lock_guard lock(spans.mutex);
    spans.by_thread[span.opener_].push_back(span.span_.get());
  }
  span.set("gen_ai.operation.name", attributes.operation_name);
  span.set("gen_ai.provider.name", attributes.provider_name);
  span.set("gen_ai.request.model", attributes.request_model);
  span.set("gen_ai.request.stream", attributes.streamed);
  span.set("gen_ai.request.temperature", attributes.temperature);
  // Every other request attribute is set even when its string is empty.
  if (attributes.max_tokens) span.set("gen_ai.request.max_tokens", static_cast<std::int64_t>(*attributes.max_tokens));
  span.set("gen_ai.conversation.id", attributes.conversation_id);
  span.set("tal_mosk.task", attributes.task_name);
  return span;
}

void record_inference_failure(InferenceSpan& span, SteadyInstant start, std::string_view error_type,
                              std::string_view message) {
  span.set("gen_ai.response.latency_ms", elapsed_ms(start));
  span.set("error.type", std::string(error_type));
  span.set("error.message", std::string(message));
}

void record_inference_success(InferenceSpan& span, SteadyInstant start, const std::optional<std::string>& finish_reason,
                              const std::optional<TokenUsage>& usage,
                              const std::optional<std::string>& response_model) {
  span.set("gen_ai.response.latency_ms", elapsed_ms(start));
  if (response_model) span.set("gen_ai.response.model", *response_model);
  if (finish_reason) span.set("gen_ai.response.finish_reasons", *finish_reason);
  if (!usage) return;
  set_count(span, "gen_ai.usage.input_tokens", usage->input_tokens);
  set_count(span, "gen_ai.usage.output_tokens", usage->output_tokens);
  set_count(span, "gen_ai.usage.total_tokens", usage->total_tokens);
  set_count(span, "gen_ai.usage.cache_read_input_tokens", usage->cached_input_tokens);
}

void record_inference_stream_success(InferenceSpan& span, SteadyInstant start,
                                     const std::optional<std::string>& finish_reason,
                                     const std::optional<TokenUsage>& usage,
                                     const std::optional<std::string>& response_model,
                                     std::optional<double> time_to_first_chunk_ms) {
  record_inference_success(span, start, finish_reason, usage, response_model);
  // Milliseconds become seconds, e.g. 250 ms is stored as 0.25.
  if (time_to_first_chunk_ms) span.set("gen_ai.response.time_to_first_chunk", *time_to_first_chunk_ms / 1000.0);
}

std::optional<std::string> read_current_trace_id(const InferenceSpan& span) {
  // A disabled span has no RecordedSpan, so this check must come before the dereference.
  if (!span.enabled()) return std::nullopt;
  return span.span_->trace_id;
}

}  // namespace talmosk::provider
