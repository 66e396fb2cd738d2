// The "gen_ai.client.inference" span of one provider call (kind client): a
// small tracing facade whose spans record nothing until a recorder is
// installed.
//
// A span is disabled unless a SpanRecorder is installed: the live trace
// pipeline installs one for the whole process when export is on, tests
// install one to see the attributes. An enabled span gets random trace and
// span ids when it opens, keeps its attributes and hands them, with its start
// and end times, to the recorder when it ends. Attribute values are the call's own facts (model, task, run id,
// counts, failure text): callers never pass a key, and provider failure texts
// carry none.
//
// A span belongs to the call that opened it and is not shared between
// threads. Installing a recorder is process-wide and meant for tests.
//
// While an enabled span is open it is the open span of the thread that
// opened it (the innermost one when calls nest): add_event_to_open_span
// gives it an event, which is how the live trace pipeline turns a warning
// logged during a provider call into an event of that call's span.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "core/clock.hpp"
#include "provider/wire/reply_diagnostics.hpp"

namespace talmosk::provider {

using SteadyInstant = std::chrono::steady_clock::time_point;

// The request attributes of one span.
struct InferenceSpanAttributes {
  std::string operation_name{};  // "chat" or "generate_content"
  std::string provider_name{};   // "openai", "gcp.gen_ai", "local.llm" or "unknown"
  std::string request_model{};
  bool streamed = false;
  double temperature = 0.0;
  std::optional<std::uint32_t> max_tokens{};
  std::string conversation_id{};  // the run id
  std::string task_name{};
};

using SpanValue = std::variant<std::string, bool, double, std::int64_t>;

using SpanAttributes = std::map<std::string, SpanValue, std::less<>>;

// Something that happened during a span, at `time` on the active clock.
struct RecordedSpanEvent {
  std::string name{};
  core::SystemTime time{};
  SpanAttributes attributes{};
};

// What an ended span recorded: its name ("chat gpt-4o-mini"), trace id (32
// lower-case hex digits), span id (16), start and end on the active clock,
// attributes by key, and its events in the order they were added.
struct RecordedSpan {
  std::string name{};
  std::string trace_id{};
  std::string span_id{};
  core::SystemTime start{};
  core::SystemTime end{};
  SpanAttributes attributes{};
  std::vector<RecordedSpanEvent> events{};
};

class SpanRecorder {
 public:
  virtual ~SpanRecorder() = default;
  virtual void on_span_end(RecordedSpan span) = 0;
};

// Installs `recorder` for its lifetime; spans opened meanwhile are enabled.
// `recorder` must outlive every span opened while it is installed.
class ScopedSpanRecorder {
 public:
  explicit ScopedSpanRecorder(SpanRecorder& recorder);
  ~ScopedSpanRecorder();
  ScopedSpanRecorder(const ScopedSpanRecorder&) = delete;
  ScopedSpanRecorder& operator=(const ScopedSpanRecorder&) = delete;

 private:
  SpanRecorder* previous_;
};

// Installs `recorder` for the rest of the process (null removes it); spans
// opened afterwards are enabled. Start-up and exit only; `recorder` must
// outlive every span opened while it is installed.
void install_process_span_recorder(SpanRecorder* recorder);

class InferenceSpan {
 public:
  InferenceSpan() = default;  // disabled
  InferenceSpan(InferenceSpan&& other) noexcept;
  InferenceSpan& operator=(InferenceSpan&&) = delete;
  InferenceSpan(const InferenceSpan&) = delete;
  ~InferenceSpan();  // ends the span: an enabled one goes to its recorder

  bool enabled() const { return recorder_ != nullptr; }
  // Sets (or replaces) one attribute; nothing on a disabled span.
  void set(std::string_view key, SpanValue value);
  // Ends the span without handing it over: what an aborted call leaves.
  void discard();

 private:
  friend InferenceSpan start_inference_span(const InferenceSpanAttributes& attributes);
  friend std::optional<std::string> read_current_trace_id(const InferenceSpan& span);
  // Ends the span's time as the open span of its thread.
  void close();
  SpanRecorder* recorder_ = nullptr;
  // On the heap, so the thread's open-span list keeps pointing at it when the span moves.
  std::unique_ptr<RecordedSpan> span_;
  std::thread::id opener_{};
};

// Adds `event` to the innermost enabled span that the calling thread opened
// and has not ended; false (and nothing kept) when there is none. Any thread.
bool add_event_to_open_span(RecordedSpanEvent event);

// Opens the span with the request attributes ("gen_ai.request.max_tokens"
// only when there is a limit); disabled when no recorder is installed.
InferenceSpan start_inference_span(const InferenceSpanAttributes& attributes);

// Latency since `start` in milliseconds, "error.type" and "error.message".
void record_inference_failure(InferenceSpan& span, SteadyInstant start, std::string_view error_type,
                              std::string_view message);

// Latency, then the response model, finish reason and each present count.
void record_inference_success(InferenceSpan& span, SteadyInstant start, const std::optional<std::string>& finish_reason,
                              const std::optional<TokenUsage>& usage, const std::optional<std::string>& response_model);

// As record_inference_success, then "gen_ai.response.time_to_first_chunk" in
// seconds when the time to the first chunk (milliseconds) is known.
void record_inference_stream_success(InferenceSpan& span, SteadyInstant start,
                                     const std::optional<std::string>& finish_reason,
                                     const std::optional<TokenUsage>& usage,
                                     const std::optional<std::string>& response_model,
                                     std::optional<double> time_to_first_chunk_ms);

// The span's trace id as 32 lower-case hex digits; nothing on a disabled span.
std::optional<std::string> read_current_trace_id(const InferenceSpan& span);

}  // namespace talmosk::provider
