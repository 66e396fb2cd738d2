// `HarnessReport`, the result of every chat harness check.
//
// A report is the JSON object {"ok", "issues", "warnings"}: `issues` holds the
// blocking findings (severity "blocked"), `warnings` the others (severity
// "warning"), each in the order the checks ran, and `ok` is true exactly when
// `issues` is empty. Every finding carries only `code`, `severity` and
// `message`, never `meta`. Plain values; no shared state.
#pragma once

#include <string_view>

#include "core/json.hpp"

namespace talmosk::chat_harness {

// {"code", "severity", "message"}.
core::Json make_harness_issue(std::string_view code, std::string_view severity, std::string_view message);

// Collects the findings of one check and builds its report.
class HarnessFindings {
 public:
  void block(std::string_view code, std::string_view message);
  void warn(std::string_view code, std::string_view message);
  bool blocked() const { return !issues_.empty(); }
  core::Json report() const;

 private:
  core::Json issues_ = core::Json::array();
  core::Json warnings_ = core::Json::array();
};

// The empty passing report: ok true, no issues, no warnings.
core::Json passing_harness_report();

}  // namespace talmosk::chat_harness
