/*
 * Builds the harness report objects. `block` and `warn` append issues with fixed severities to
 * separate arrays, and `report` derives `ok` from whether any blocking issue was added;
 * `passing_harness_report` is the report of an empty collector.
 */
#include "chat_harness/harness_report.hpp"

namespace talmosk::chat_harness {

using core::Json;

Json make_harness_issue(std::string_view code, std::string_view severity, std::string_view message) {
  return Json{{"code", code}, {"severity", severity}, {"message", message}};
}

void HarnessFindings::block(std::string_view code, std::string_view message) {
  issues_.push_back(make_harness_issue(code, "blocked", message));
}

void HarnessFindings::warn(std::string_view code, std::string_view message) {
  warnings_.push_back(make_harness_issue(code, "warning", message));
}

// `ok` is computed when the report is built, so warnings alone leave it true.
Json HarnessFindings::report() const { return Json{{"ok", issues_.empty()}, {"issues", issues_}, {"warnings", warnings_}}; }

Json passing_harness_report() { return HarnessFindings().report(); }

}  // namespace talmosk::chat_harness
