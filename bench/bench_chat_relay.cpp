// Figures for the chat stream relay end to end: a streamed provider call
// against the mock provider server on 127.0.0.1, its deltas relayed as
// "chat-stream-chunk" events and read from the loopback shell's event stream
// by an HTTP client, as the page reads them. Measured: the time from the
// mock writing the first chunk to its event arriving on the stream (goal
// 2 ms), and 10,000 chunks each in its own network chunk, every one arriving
// in order (goal 10,000 per second). Prints figures only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "chat/stream_relay.hpp"
#include "core/json.hpp"
#include "provider/client/catalog.hpp"
#include "provider/dispatch/request_entry.hpp"
#include "shell/server/loopback_server.hpp"
#include "support/mock_provider_server.hpp"

namespace talmosk::chat {
namespace bench_chat_relay {

using Clock = std::chrono::steady_clock;
// The mock's route that every streamed request in this file hits.
constexpr const char* kChatPath = "/v1/chat/completions";
// Each relayed event starts with this line, so counting it counts events.
constexpr std::string_view kFrame = "event: chat-stream-chunk\n";

// Function-local statics keep the mock alive for the whole run, and the URL override points both
// cloud origins at it. The mock is built first because the override reads its address.
testing::MockProviderServer& provider_mock() {
  static testing::MockProviderServer mock;
  static provider::ScopedCloudApiBaseUrls origins(mock.base_url(), mock.base_url());
  return mock;
}

// The shell's event stream, read by one long-lived client; counts frames.
class ShellStream {
 public:
  // The sink rejects every command because only the event stream is used. Construction blocks
  // until ": connected" arrives, so frames counted afterwards belong to the runs.
  ShellStream() {
    shell::LoopbackServerOptions options;
    options.sink = [](shell::Invocation invocation) { invocation.reply.reject("no commands here"); };
    server_ = std::move(*shell::LoopbackServer::start(std::move(options)));
    reader_ = std::thread([this] {
      httplib::Client http("127.0.0.1", server_->port());
      http.set_read_timeout(std::chrono::hours(1));
      http.Get("/__shell/events", {{"X-Tal-Mosk-Token", server_->token()}}, [this](const char* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        text_.append(data, size);
        // Scanning resumes at `scanned_`. A frame line split across two network chunks is
        // therefore found once it is complete and never counted twice.
        for (std::size_t at = text_.find(kFrame, scanned_); at != std::string::npos; at = text_.find(kFrame, scanned_)) {
          ++frames_;
          scanned_ = at + kFrame.size();
        }
        arrived_.notify_all();
        return true;
      });
    });
    wait_text(": connected");
  }
  // Stopping the server ends the open GET, which lets the reader thread return before the join.
  ~ShellStream() {
    server_->stop();
    reader_.join();
  }
  void wait_frames(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return frames_ >= count; });
  }
  void wait_text(std::string_view needle) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return text_.find(needle) != std::string::npos; });
  }
  std::size_t frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  // True when the deltas "w0 " .. "w<count-1> " arrived in this order.
  bool in_order_since(std::size_t start_frame, int count) {
    std::lock_guard lock(mutex_);
    std::size_t at = 0;
    // Skips the frame markers of earlier runs so the search starts at this run's first event. For
    // start_frame 3, the fourth marker's events are searched for "w0 ", then "w1 " after it.
    for (std::size_t skipped = 0; skipped < start_frame; ++skipped) at = text_.find(kFrame, at) + kFrame.size();
    for (int i = 0; i < count; ++i) {
      at = text_.find("\"delta\":\"w" + std::to_string(i) + " \"", at);
      if (at == std::string::npos) return false;
    }
    return true;
  }

 private:
  std::unique_ptr<shell::LoopbackServer> server_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string text_;
  // Offset just past the last counted frame line.
  std::size_t scanned_ = 0;
  std::size_t frames_ = 0;
};

// One stream shared by both rows, so frame counts keep growing across runs. Each run therefore
// records `before`.
ShellStream& shell_stream() {
  static ShellStream stream;
  return stream;
}

testing::MockSseScript chunked_script(int events) {
  testing::MockSseScript script;
  std::size_t offset = 0;
  for (int i = 0; i < events; ++i) {
    const core::Json delta = {{"content", "w" + std::to_string(i) + " "}};
    script.payloads.push_back(core::Json{{"choices", core::Json::array({{{"index", 0}, {"delta", delta}}})}}.dump());
    // The cut is the cumulative end of each event: "data: " (6 bytes) plus the payload plus
    // "\n\n". A 60-byte payload puts the first cut at 68, so every event ends on its own network
    // chunk.
    offset += std::string("data: ").size() + script.payloads.back().size() + 2;
    script.chunk_cuts.push_back(offset);
  }
  return script;
}

provider::ProviderRequest streamed_request() {
  provider::ProviderRequest request;
  request.task = "chat";
  request.run_id = "bench-relay";
  request.settings = {{"apiKey", "sk-mock-openai"}, {"modelId", "gpt-bench"}};
  request.messages = {{"user", "Hi"}};
  // A single attempt, so a failed call is not hidden by retries.
  request.provider_retry = provider::ProviderRetryHints{.max_attempts = 1};
  request.stream = true;
  return request;
}

void BM_FirstChunkEventAfterTheMockWrites(benchmark::State& state) {
  testing::MockProviderServer& mock = provider_mock();
  ShellStream& stream = shell_stream();
  for (auto _ : state) {
    auto gate = std::make_shared<testing::MockChunkGate>();
    testing::MockSseScript script = chunked_script(2);
    script.gate = gate;
    mock.reply_sse(kChatPath, script);
    const std::size_t before = stream.frames();
    ChatStreamRelay relay("bench-relay");
    auto call = std::async(std::launch::async, [&relay] {
      return provider::run_provider_request(streamed_request(), relay.sender(), nullptr, nullptr);
    });
    // Lets exactly one chunk through. The clock starts only once the mock reports it written, so
    // the figure excludes request set-up.
    gate->release(1);
    gate->wait_written(1);
    const auto written = Clock::now();
    stream.wait_frames(before + 1);
    const auto arrived = Clock::now();
    // The rest is released, and the second frame is awaited, so this run's tail does not land in
    // the next run's `before`.
    gate->open();
    call.get();
    relay.finish();
    stream.wait_frames(before + 2);
    // Manual time records only the span from write to arrival.
    state.SetIterationTime(std::chrono::duration<double>(arrived - written).count());
  }
}
BENCHMARK(BM_FirstChunkEventAfterTheMockWrites)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

void BM_TenThousandChunkEvents(benchmark::State& state) {
  testing::MockProviderServer& mock = provider_mock();
  ShellStream& stream = shell_stream();
  constexpr int kEvents = 10'000;
  for (auto _ : state) {
    // No gate: all 10,000 chunks stream as fast as the relay takes them.
    mock.reply_sse(kChatPath, chunked_script(kEvents));
    const std::size_t before = stream.frames();
    ChatStreamRelay relay("bench-relay");
    const provider::ProviderReply reply = provider::run_provider_request(streamed_request(), relay.sender(), nullptr, nullptr);
    relay.finish();
    stream.wait_frames(before + kEvents);
    // Checks both the call's success and that each delta arrived in sequence after this run's
    // start.
    if (!reply.ok || !stream.in_order_since(before, kEvents)) state.SkipWithError("a chunk was lost or reordered");
  }
  // Items per second gives the rate to compare with the 10,000-per-second goal.
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_TenThousandChunkEvents)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace bench_chat_relay
}  // namespace talmosk::chat
