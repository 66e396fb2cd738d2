// The chat reply harness on a 100 KB assistant reply holding twenty fenced
// proposal blocks among prose (English and Burmese): proposal capture, the
// skill-output gate and the response checks. Each figure is also given as a
// multiple of a plain JSON parse of the twenty block bodies
// ("x_plain_parse"); the goal is 5 ms per 100 KB in a release build.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "chat_harness/proposal_capture.hpp"
#include "chat_harness/response.hpp"
#include "chat_harness/skill_output.hpp"
#include "core/json.hpp"

namespace bench_chat_harness {

using talmosk::core::Json;

// The reply is padded with prose until it reaches at least this size, and the prose is split
// evenly across the blocks.
constexpr std::size_t kReplyBytes = 100 * 1024;
constexpr int kBlocks = 20;

// Cycles through three proposal kinds by index modulo 3: index 4 gives a style block and index 5 a
// metadata block. Only the world kind carries a Burmese source form.
std::string block_body(int index) {
  switch (index % 3) {
    case 0:
      return R"({"kind":"world","entry":{"id":"e-)" + std::to_string(index) + R"(","canonicalName":"Name )" +
             std::to_string(index) + R"(","type":"character","naming":{"sourceForms":["မောင်)" + std::to_string(index) +
             R"("]}},"rationale":"Seen in chapter )" + std::to_string(index) + R"(.","sourceQuote":"verbatim"})";
    case 1:
      return R"({"kind":"style","field":"narrationRules","applyMode":"append","suggestedText":"- Keep the POV close )" +
             std::to_string(index) + R"(\n- Avoid calques","rationale":"Chapter evidence."})";
    default:
      return R"({"kind":"metadata","field":"genre","suggestedText":"xianxia )" + std::to_string(index) +
             R"(","rationale":"Tone of the opening.","evidenceQuote":"…"})";
  }
}

// `text` is the whole reply that the harness calls scan; `bodies` keeps the bare JSON of each
// block so the baseline parses exactly what was embedded.
struct Reply {
  std::string text;
  std::vector<std::string> bodies;
};

// Built once and shared by all three rows. Every fifth block (indices 0, 5, 10 and 15) gets a
// lead-in line.
const Reply& reply() {
  static const Reply built = [] {
    Reply made;
    const std::string prose =
        "The narrator stays close to Thein — သူသည် ဘုန်းကြီးကျောင်းသို့ လမ်းလျှောက်သွားသည်။ The draft keeps the "
        "Style Bible's register, and the dialogue reads naturally in the target language.\n";
    const std::size_t prose_per_block = kReplyBytes / kBlocks;
    for (int index = 0; index < kBlocks; ++index) {
      made.bodies.push_back(block_body(index));
      if (index % 5 == 0) made.text += "Here is the proposal in JSON:\n";
      made.text += "```json\n" + made.bodies.back() + "\n```\n\n";
      // The target is measured after the fence, so each block adds its own bytes on top of 102400
      // / 20 = 5120 bytes of prose. The whole prose line is appended each time, so the text ends a
      // little past the target.
      const std::size_t target = made.text.size() + prose_per_block;
      while (made.text.size() < target) made.text += prose;
    }
    return made;
  }();
  return built;
}

// Milliseconds for one plain parse of all twenty block bodies.
double plain_parse_ms() {
  // Averaged over 200 rounds and cached, so every row divides by the same baseline.
  static const double ms = [] {
    constexpr int kRounds = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
      for (const std::string& body : reply().bodies) benchmark::DoNotOptimize(talmosk::core::parse_json(body));
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kRounds;
  }();
  return ms;
}

template <class Body>
void measure(benchmark::State& state, Body&& body) {
  // Taken before `start` so the one-time baseline and the reply build stay out of the timed span.
  const double baseline = plain_parse_ms();
  // Timed by hand rather than through the library's own figure so the per-iteration milliseconds
  // can be divided by the baseline: 2 ms against a 0.4 ms parse gives an x_plain_parse of 5.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(body());
  const double per_iteration =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  state.counters["x_plain_parse"] = per_iteration / baseline;
  state.counters["plain_parse_ms"] = baseline;
  // Counts the full reply text once per iteration, whichever call is measured.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().text.size()));
}

void BM_CaptureProposals(benchmark::State& state) {
  measure(state, [] { return talmosk::chat_harness::capture_proposals_from_reply(reply().text, false); });
}

void BM_SkillOutputGate(benchmark::State& state) {
  // The gate gets the whole reply as assistantText, with one-entry world and style bibles to check
  // proposals against.
  const Json input{{"consultTemplateId", "world.proposal"},
                   {"assistantText", reply().text},
                   {"forcedRetry", true},
                   {"worldBible", {{"entries", Json::array({Json{{"id", "e-1"}, {"canonicalName", "Name 300"}}})}}},
                   {"styleBible", {{"narrationRules", {"Keep the POV close"}}}}};
  measure(state, [&input] { return talmosk::chat_harness::run_skill_output_gate(input); });
}

void BM_ResponseChecks(benchmark::State& state) {
  const Json manifest{{"chapterContextCount", 2},
                      {"sections", Json::array({Json{{"name", "review_issues"}, {"included", true}}})}};
  measure(state, [&manifest] {
    return talmosk::chat_harness::check_assistant_response(reply().text, "Please propose world entries.", manifest);
  });
}

BENCHMARK(BM_CaptureProposals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkillOutputGate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResponseChecks)->Unit(benchmark::kMillisecond);

}  // namespace bench_chat_harness
