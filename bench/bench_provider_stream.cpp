// Figures for a streamed provider call through the request entry against the
// mock provider server on 127.0.0.1: the time from the mock writing the first
// event to that delta reaching the caller (goal 2 ms), 10,000 events each in
// its own network chunk with none dropped (goal 10,000 per second), and the
// time from setting the abort flag to the call's return (goal 50 ms). Prints
// figures only; nothing here asserts a speed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "provider/client/catalog.hpp"
#include "provider/dispatch/request_entry.hpp"
#include "support/mock_provider_server.hpp"

namespace talmosk::provider {
namespace bench_provider_stream {

using Clock = std::chrono::steady_clock;
constexpr const char* kChatPath = "/v1/chat/completions";

// Both statics are built on the first call only, the mock before the origins object, so every
// benchmark talks to the same server. Being function statics, they are torn down in reverse order,
// the origins object before the mock.
testing::MockProviderServer& server() {
  static testing::MockProviderServer mock;
  static ScopedCloudApiBaseUrls origins(mock.base_url(), mock.base_url());
  return mock;
}

// Builds one streamed chunk whose delta content is "w" plus the index and a space; for example, i
// = 3 gives "w3 ".
std::string delta_event(int i) {
  const core::Json delta = {{"content", "w" + std::to_string(i) + " "}};
  return core::Json{{"choices", core::Json::array({{{"index", 0}, {"delta", delta}}})}}.dump();
}

// Each event is its own network chunk.
testing::MockSseScript chunked_script(int events) {
  testing::MockSseScript script;
  for (int i = 0; i < events; ++i) script.payloads.push_back(delta_event(i));
  // Each cut is the running byte offset where an event ends: "data: " (6 bytes), the payload, and
  // the 2 bytes that close the event. For example, payloads of 60 and 61 bytes give cuts at 68 and
  // 137. Cuts that did not match the mock's framing would split events across chunks.
  std::size_t offset = 0;
  for (const std::string& payload : script.payloads) {
    offset += std::string("data: ").size() + payload.size() + 2;
    script.chunk_cuts.push_back(offset);
  }
  return script;
}

ProviderRequest streamed_request() {
  ProviderRequest request;
  request.task = "chat";
  request.run_id = "bench-stream";
  request.settings = {{"apiKey", "sk-mock-openai"}, {"modelId", "gpt-bench"}};
  request.messages = {{"user", "Hi"}};
  request.provider_retry = ProviderRetryHints{.max_attempts = 1};
  request.stream = true;
  return request;
}

void BM_FirstDeltaAfterTheFirstByte(benchmark::State& state) {
  testing::MockProviderServer& mock = server();
  for (auto _ : state) {
    auto gate = std::make_shared<testing::MockChunkGate>();
    testing::MockSseScript script = chunked_script(2);
    script.gate = gate;
    mock.reply_sse(kChatPath, script);
    auto [sender, receiver] = make_stream_delta_channel();
    auto call = std::async(std::launch::async, [sender = sender] {
      return run_provider_request(streamed_request(), sender, nullptr, nullptr);
    });
    { auto gone = std::move(sender); }
    gate->release(1);
    // The clock starts only once the mock has written the first chunk. Connection setup and
    // request sending therefore fall outside the measured span.
    gate->wait_written(1);
    const auto written = Clock::now();
    auto first = receiver.receive();
    const auto received = Clock::now();
    // Lets the rest of the script through so the call can finish; call.get() below waits for it.
    gate->open();
    call.get();
    if (!first) state.SkipWithError("no delta arrived");
    state.SetIterationTime(std::chrono::duration<double>(received - written).count());
  }
}
BENCHMARK(BM_FirstDeltaAfterTheFirstByte)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

void BM_TenThousandChunks(benchmark::State& state) {
  testing::MockProviderServer& mock = server();
  constexpr int kEvents = 10'000;
  for (auto _ : state) {
    mock.reply_sse(kChatPath, chunked_script(kEvents));
    auto [sender, receiver] = make_stream_delta_channel();
    // This call is synchronous, so every delta is read only after it returns. The count below
    // checks that none was lost on the way in.
    const ProviderReply reply = run_provider_request(streamed_request(), sender, nullptr, nullptr);
    { auto gone = std::move(sender); }
    int received = 0;
    while (receiver.receive()) ++received;
    if (!reply.ok || received != kEvents) state.SkipWithError("a delta was dropped");
  }
  // Counting 10,000 items per round makes the items-per-second figure directly comparable with the
  // 10,000 per second goal.
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_TenThousandChunks)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AbortLatency(benchmark::State& state) {
  testing::MockProviderServer& mock = server();
  for (auto _ : state) {
    auto gate = std::make_shared<testing::MockChunkGate>();
    testing::MockSseScript script = chunked_script(3);
    script.gate = gate;
    mock.reply_sse(kChatPath, script);
    auto abort = std::make_shared<std::atomic<bool>>(false);
    auto [sender, receiver] = make_stream_delta_channel();
    auto call = std::async(std::launch::async, [sender = sender, abort] {
      return run_provider_request(streamed_request(), sender, abort, nullptr);
    });
    { auto gone = std::move(sender); }
    gate->release(1);
    // Waits for the first delta, so the call is known to be mid-stream, held by the gate with two
    // events still unwritten, when the abort flag is set.
    receiver.receive();
    const auto set = Clock::now();
    abort->store(true);
    const ProviderReply reply = call.get();
    const auto returned = Clock::now();
    // The gate is opened only after the call returned, so the mock can finish writing the script
    // it was holding back.
    gate->open();
    if (!reply.aborted) state.SkipWithError("the call was not aborted");
    state.SetIterationTime(std::chrono::duration<double>(returned - set).count());
  }
}
BENCHMARK(BM_AbortLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace bench_provider_stream
}  // namespace talmosk::provider
