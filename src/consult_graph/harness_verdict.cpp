/*
 * Turns one harness report into a HarnessServiceVerdict for the given stage. Entries from the
 * report's issues array and from its warnings array go through the same severity split, in that
 * order, into one pair of lists. An entry listed under warnings can still block if its severity is
 * not info or warning. ok then combines the report's own flag with whether anything landed in the
 * blocking list.
 */
#include "consult_graph/harness_verdict.hpp"

#include "core/unicode.hpp"

namespace talmosk::consult_graph {

using core::Json;

namespace {

// True when string_at yields text for the key and that text is not blank; a missing key yields
// false.
bool has_text(const Json& entry, std::string_view key) {
  const auto text = core::string_at(entry, key);
  return text && !core::is_blank(*text);
}

}  // namespace

void split_harness_verdict_entries(const Json& entries, std::vector<Json>& blocking, std::vector<Json>& warnings) {
  if (!entries.is_array()) return;
  for (const Json& entry : entries) {
    if (!entry.is_object() || !has_text(entry, "code") || !has_text(entry, "message")) continue;
    const std::string severity = core::string_at(entry, "severity").value_or("blocked");
    (severity == "info" || severity == "warning" ? warnings : blocking).push_back(entry);
  }
}

HarnessServiceVerdict build_harness_service_verdict(const Json& report, std::uint8_t stage) {
  HarnessServiceVerdict verdict;
  verdict.stage = stage;
  // A report with no ok value is treated as ok, so only an explicit false or a blocking entry can
  // block it.
  const bool report_ok = core::bool_at(report, "ok").value_or(true);
  const Json* issues = core::find_key(report, "issues");
  const Json* warnings = core::find_key(report, "warnings");
  if (issues != nullptr) split_harness_verdict_entries(*issues, verdict.issues, verdict.warnings);
  if (warnings != nullptr) split_harness_verdict_entries(*warnings, verdict.issues, verdict.warnings);
  verdict.ok = report_ok && verdict.issues.empty();
  verdict.blocked = !verdict.ok;
  return verdict;
}

}  // namespace talmosk::consult_graph
