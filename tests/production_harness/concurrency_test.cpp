#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "production_harness/output.hpp"
#include "production_harness/review.hpp"

namespace talmosk::production_harness {
namespace concurrency_test {

using core::Json;

// Eight runs start together on a fresh process's first use of the patterns:
// every run must see the same report as a run on its own.
TEST(HarnessConcurrency, EightThreadsRunTheHarnessAtOnce) {
  const std::string source = "Chapter 1\n\nDaddy smiled.\n\n\"Yes,\" she said.";
  const std::string output =
      "\u1021\u1001\u1014\u103A\u1038 (1) \u1000\u101E\u100A\u103A\u104B\n\n\u1021\u1018\u102D\u102F\u1038";
  const std::vector<Json> characters = {Json::parse(R"({"aliases":["Mya"]})")};
  const auto run = [&] {
    OutputHarnessInput input;
    input.source_text = source;
    input.output_text = output;
    input.language_from = "English";
    input.language_to = "Burmese";
    input.style = "romance";
    input.characters = characters;
    return run_output_harness(input);
  };
  std::latch start(8);
  std::vector<Json> reports(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      reports[i] = run();
    });
  }
  for (std::thread& thread : threads) thread.join();
  const Json expected = run();
  EXPECT_FALSE(expected["warnings"].empty());
  for (const Json& report : reports) EXPECT_EQ(report, expected);
}

}  // namespace concurrency_test
}  // namespace talmosk::production_harness
