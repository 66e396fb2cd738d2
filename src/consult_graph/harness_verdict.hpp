// The harness-service verdict: the one rule by which consult node bodies
// judge a harness report (the prompt check's or the response check's)
// blocked. Pure; safe anywhere.
#pragma once

#include <cstdint>
#include <vector>

#include "core/json.hpp"

namespace talmosk::consult_graph {

inline constexpr std::uint8_t kPromptHarnessStage = 3;
inline constexpr std::uint8_t kResponseHarnessStage = 4;

struct HarnessServiceVerdict {
  std::string schema = "tal-mosk.harness-service.v1";
  std::vector<core::Json> issues{};
  std::vector<core::Json> warnings{};
  bool ok = true;
  bool blocked = false;
  std::uint8_t stage = 0;
};

// Splits issue entries by severity: "info" and "warning" are warnings, any
// other severity (a missing one reads "blocked") blocks. Entries that are not
// objects, or whose `code` or `message` is empty or blank, are dropped.
void split_harness_verdict_entries(const core::Json& entries, std::vector<core::Json>& blocking,
                                  std::vector<core::Json>& warnings);

// Blocked when the report's `ok` is the boolean false or any entry of its
// `issues` or `warnings` blocks. Never fails.
HarnessServiceVerdict build_harness_service_verdict(const core::Json& report, std::uint8_t stage);

}  // namespace talmosk::consult_graph
