// Peak memory of a streamed chat reply over the reply's size: a local model
// server on 127.0.0.1 streams a reply of 1 or 8 MB in 4 KB events (written as
// they are generated, so the server keeps nothing), the provider call folds
// it and the chat relay takes every delta, as in a turn. A third row streams
// 32 MB past the reply limit (8 MB here): the call must end at the limit with
// memory that follows the limit, not the reply. Goal: peak over reply size
// at most 4. Prints figures only.
//
// The peak is the process's resident high-water mark (VmHWM), reset through
// /proc/self/clear_refs before each call and read after it, less the resident
// size before the call; the same for a one-event reply is taken off (see
// stream_reply), so the figure is what the reply itself costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include <httplib.h>
#include <malloc.h>

#include "chat/stream_relay.hpp"
#include "core/json.hpp"
#include "loopback_http_server.hpp"
#include "process_memory.hpp"
#include "provider/client/http_client.hpp"
#include "provider/dispatch/request_entry.hpp"

namespace talmosk::chat {
namespace bench_chat_relay_memory {

constexpr std::size_t kEventTextBytes = 4096;
constexpr std::size_t kLimitBytes = 8U << 20;

// The text of one event: distinct words, so the reply is no degenerate
// repetition in the local adapter's eyes.
std::string event_text(std::size_t event) {
  std::string text;
  for (std::size_t word = 0; text.size() < kEventTextBytes - 16; ++word) {
    text += "w" + std::to_string(event) + "x" + std::to_string(word) + " ";
  }
  return text;
}

std::string event_frame(std::size_t event) {
  const core::Json delta{{"content", event_text(event)}};
  const core::Json payload{{"choices", core::Json::array({{{"index", 0}, {"delta", delta}}})}};
  return "data: " + payload.dump() + "\n\n";
}

// Serves /v1/chat/completions as a stream of `reply_bytes` of event frames.
class GeneratingServer {
 public:
  GeneratingServer() {
    http_.server().Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& response) {
      const std::size_t total = reply_bytes_;
      response.set_chunked_content_provider("text/event-stream", [total, sent = std::size_t{0}, event = std::size_t{0}](
                                                                     std::size_t, httplib::DataSink& sink) mutable {
        if (sent >= total) {
          const std::string done = "data: [DONE]\n\n";
          sink.write(done.data(), done.size());
          sink.done();
          return true;
        }
        const std::string frame = event_frame(event++);
        sent += frame.size();
        return sink.write(frame.data(), frame.size());
      });
    });
    http_.start();
  }
  void set_reply_bytes(std::size_t bytes) { reply_bytes_ = bytes; }
  int port() const { return http_.port(); }

 private:
  std::atomic<std::size_t> reply_bytes_{0};
  // Last: destroyed (and so stopped) first, while the route's state still lives.
  bench::LoopbackHttpServer http_;
};

using ::bench::reset_peak;
using ::bench::status_kib;

GeneratingServer& generating_server() {
  static GeneratingServer server;
  return server;
}

// One streamed call through the relay; how far the resident peak rose above
// the resident size before it, in bytes.
double turn_growth(std::size_t reply_bytes, bool expect_limit, benchmark::State& state) {
  GeneratingServer& server = generating_server();
  server.set_reply_bytes(reply_bytes);
  provider::ProviderRequest request;
  request.task = "chat";
  request.run_id = "bench-relay-memory";
  request.settings = {{"aiProvider", "local"}, {"localServerPort", server.port()}, {"activeLocalModelId", "m"}};
  request.messages = {{"user", "Write."}};
  request.provider_retry = provider::ProviderRetryHints{.max_attempts = 1};
  request.stream = true;
  malloc_trim(0);  // what earlier calls freed is given back, not counted as in use
  const std::size_t before = status_kib("VmRSS");
  reset_peak();
  {
    ChatStreamRelay relay("bench-relay-memory");
    const provider::ProviderReply reply = provider::run_provider_request(request, relay.sender(), nullptr, nullptr);
    relay.finish();
    if (reply.ok == expect_limit) state.SkipWithError(reply.error.value_or("the reply passed its limit").c_str());
  }
  const std::size_t peak = status_kib("VmHWM");
  return static_cast<double>(peak > before ? peak - before : 0) * 1024.0;
}

// The figure is the reply's own cost: the growth of a turn with this reply
// less the growth of the same turn with a one-event reply, measured right
// before it. What every turn costs whatever its reply (the connection, the
// client's and server's threads and buffers, the request and its scan) is
// the process's, not the reply's; a first call also pays the process's
// one-time set-up (compiled patterns, the HTTP library), so an untimed
// one-event call runs before anything is measured.
void stream_reply(benchmark::State& state, std::size_t reply_bytes, bool expect_limit) {
  const std::string limit = std::to_string(expect_limit ? kLimitBytes : kLimitBytes + (2U << 20));
  setenv(std::string(provider::kReplyByteLimitEnv).c_str(), limit.c_str(), 1);
  turn_growth(kEventTextBytes, false, state);
  double worst = 0;
  double worst_floor = 0;
  for (auto _ : state) {
    const double floor = turn_growth(kEventTextBytes, false, state);
    const double grown = turn_growth(reply_bytes, expect_limit, state);
    const double own = grown > floor ? grown - floor : 0;
    worst = std::max(worst, own / static_cast<double>(expect_limit ? kLimitBytes : reply_bytes));
    worst_floor = std::max(worst_floor, floor);
  }
  state.counters["peak_over_reply"] = worst;
  state.counters["turn_floor_MB"] = worst_floor / (1 << 20);
  unsetenv(std::string(provider::kReplyByteLimitEnv).c_str());
}

void BM_OneMegabyteReply(benchmark::State& state) { stream_reply(state, 1U << 20, false); }
void BM_EightMegabyteReply(benchmark::State& state) { stream_reply(state, 8U << 20, false); }
// Its figure is over the limit, since that is all that should be held.
void BM_ThirtyTwoMegabytesPastTheLimit(benchmark::State& state) { stream_reply(state, 32U << 20, true); }

BENCHMARK(BM_OneMegabyteReply)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EightMegabyteReply)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ThirtyTwoMegabytesPastTheLimit)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace bench_chat_relay_memory
}  // namespace talmosk::chat
