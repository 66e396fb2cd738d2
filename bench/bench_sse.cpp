// Figures for streamed provider replies, each beside its floor in the same
// run (the floor rows end in "Floor"; the ratio of the two is the figure):
// - framing: cutting a 10,000-event body into lines in 1 KiB network blocks
//   and finding each data payload, beside a bare memchr line split of the
//   same blocks;
// - parsing: framing plus turning each payload into JSON, beside parsing the
//   same payloads, already cut out, with the same JSON reader;
// - folding 10,000 stream deltas (chat content with tool-call fragments,
//   Gemini text parts) into their merged payloads with the accumulator.
// Prints times and bytes per second only; nothing here asserts a speed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "provider/wire/sse.hpp"
#include "provider/wire/stream_delta.hpp"
#include "provider/wire/stream_merge.hpp"

namespace talmosk::provider {
namespace bench_sse {

constexpr int kDeltaCount = 10'000;
constexpr std::size_t kBlockSize = 1024;

core::Json chat_chunk(int i) {
  core::Json delta{{"content", "word" + std::to_string(i) + " \u00e9 "}};
  if (i % 100 == 0) {
    delta["tool_calls"] = core::Json::array(
        {core::Json{{"index", (i / 100) % 4}, {"function", {{"name", "read"}, {"arguments", "{\"k\":1}"}}}}});
  }
  return core::Json{{"choices", core::Json::array({core::Json{{"index", 0}, {"delta", delta}}})}};
}

core::Json gemini_chunk(int i) {
  const core::Json part = i % 50 == 0 ? core::Json{{"text", "thinking"}, {"thought", true}}
                                      : core::Json{{"text", "word" + std::to_string(i) + " "}};
  return core::Json{{"candidates", core::Json::array({core::Json{{"index", 0}, {"content", {{"parts", {part}}}}}})}};
}

std::string event_body() {
  std::string body;
  for (int i = 0; i < kDeltaCount; ++i) body += "data: " + core::to_compact_json(chat_chunk(i)) + "\r\n\r\n";
  return body + "data: [DONE]\r\n\r\n";
}

// Feeds `body` to a fresh splitter in network blocks, as a stream arrives.
void split_in_blocks(std::string_view body, const SseLineSplitter::LineSink& on_line) {
  SseLineSplitter splitter;
  for (std::size_t at = 0; at < body.size(); at += kBlockSize) splitter.feed(body.substr(at, kBlockSize), on_line);
  splitter.finish(on_line);
}

void set_bytes(benchmark::State& state, const std::string& body) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}

void BM_SseFraming10kEvents(benchmark::State& state) {
  const std::string body = event_body();
  for (auto _ : state) {
    std::size_t payload_bytes = 0;
    split_in_blocks(body, [&](std::string_view line) {
      if (auto payload = sse_data_payload(line)) payload_bytes += payload->size();
    });
    benchmark::DoNotOptimize(payload_bytes);
  }
  set_bytes(state, body);
}
BENCHMARK(BM_SseFraming10kEvents)->Unit(benchmark::kMillisecond);

// The floor of framing: one memchr pass over the same blocks, counting line
// feeds, with no line ever handed out.
void BM_SseFraming10kEventsFloor(benchmark::State& state) {
  const std::string body = event_body();
  for (auto _ : state) {
    std::size_t lines = 0;
    for (std::size_t at = 0; at < body.size(); at += kBlockSize) {
      const std::string_view block = std::string_view(body).substr(at, kBlockSize);
      const char* cursor = block.data();
      const char* const end = block.data() + block.size();
      while (const void* found = std::memchr(cursor, '\n', static_cast<std::size_t>(end - cursor))) {
        ++lines;
        cursor = static_cast<const char*>(found) + 1;
      }
    }
    benchmark::DoNotOptimize(lines);
  }
  set_bytes(state, body);
}
BENCHMARK(BM_SseFraming10kEventsFloor)->Unit(benchmark::kMillisecond);

void BM_SseParse10kEvents(benchmark::State& state) {
  const std::string body = event_body();
  for (auto _ : state) {
    std::size_t chunks = 0;
    split_in_blocks(body, [&](std::string_view line) {
      auto parsed = parse_sse_data_line(line);
      if (parsed && *parsed) ++chunks;
    });
    benchmark::DoNotOptimize(chunks);
  }
  set_bytes(state, body);
}
BENCHMARK(BM_SseParse10kEvents)->Unit(benchmark::kMillisecond);

// The floor of parsing: the same payloads, cut out beforehand, each read by
// the same JSON reader.
void BM_SseParse10kEventsFloor(benchmark::State& state) {
  const std::string body = event_body();
  std::vector<std::string> payloads;
  for (int i = 0; i < kDeltaCount; ++i) payloads.push_back(core::to_compact_json(chat_chunk(i)));
  for (auto _ : state) {
    std::size_t chunks = 0;
    for (const std::string& payload : payloads) {
      if (core::parse_json(payload)) ++chunks;
    }
    benchmark::DoNotOptimize(chunks);
  }
  set_bytes(state, body);
}
BENCHMARK(BM_SseParse10kEventsFloor)->Unit(benchmark::kMillisecond);

// Folds kDeltaCount chunks of `make_chunk` the way a stream handler does.
template <class Fold>
void merge_deltas(benchmark::State& state, core::Json (*make_chunk)(int), core::Json (*new_payload)(), Fold fold) {
  std::vector<core::Json> chunks;
  for (int i = 0; i < kDeltaCount; ++i) chunks.push_back(make_chunk(i));
  for (auto _ : state) {
    core::Json merged = new_payload();
    StreamAccumulator accumulator;
    for (const core::Json& chunk : chunks) fold(merged, accumulator, chunk);
    benchmark::DoNotOptimize(merged);
  }
}

void BM_MergeChat10kDeltas(benchmark::State& state) {
  merge_deltas(state, chat_chunk, new_openai_chat_merged_payload,
               [](core::Json& merged, StreamAccumulator& accumulator, const core::Json& chunk) {
                 merge_openai_chat_stream_chunk(merged, chunk);
                 if (auto text = read_chat_delta_text(chunk)) push_stream_delta(accumulator, *text, false, std::nullopt);
               });
}
BENCHMARK(BM_MergeChat10kDeltas)->Unit(benchmark::kMillisecond);

void BM_MergeGemini10kDeltas(benchmark::State& state) {
  merge_deltas(state, gemini_chunk, new_gemini_merged_payload,
               [](core::Json& merged, StreamAccumulator& accumulator, const core::Json& chunk) {
                 merge_gemini_stream_chunk(merged, chunk);
                 push_stream_delta(accumulator, extract_gemini_chunk_text(chunk), false, std::nullopt);
               });
}
BENCHMARK(BM_MergeGemini10kDeltas)->Unit(benchmark::kMillisecond);

}  // namespace bench_sse
}  // namespace talmosk::provider
