// The supervisor's rules for a hand-off, read from data/handoff_rules.json
// (embedded at build time): the readiness check over the page's flags, the
// classification of the request into a child graph and an intent, and the
// three graph tables whose node names a dispatch records in its trace.
//
// Pure functions of their arguments; the tables are read once and then
// shared read-only, so everything is safe from any thread. A malformed data
// file stops the program at its first use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "supervisor/handoff_inputs.hpp"

namespace talmosk::supervisor {

struct SupervisorReadinessBlocker {
  std::string code;  // the flag member's name
  std::string message;
};

struct SupervisorReadinessReport {
  bool ok = true;  // no blocker; notices do not count
  std::vector<SupervisorReadinessBlocker> blockers;  // in rank order
  std::vector<std::string> notices;
};

// The number of blocker kinds (their ranks are 0 .. count - 1).
std::size_t supervisor_blocker_kind_count();

// The blocker of rank `rank` when its flag is the JSON value true in `flags`
// (an object; any other value sets no flag).
std::optional<SupervisorReadinessBlocker> read_supervisor_readiness_flag(std::size_t rank, const core::Json& flags);

// The report over `flags`; never fails.
SupervisorReadinessReport build_supervisor_readiness_report(const core::Json& flags);

// {"blockers": [{"code", "message"}...], "notices": [...], "ok", "schema"}.
core::Json readiness_report_json(const SupervisorReadinessReport& report);

struct SupervisorClassification {
  ChildGraphKind child_graph_kind = ChildGraphKind::production;
  std::string intent;
  std::string entry_point;  // trimmed
};

// The entry-point table's answer for the trimmed entry point (exact bytes);
// for the production actions the intent follows the trimmed task. An entry
// point not in the table is an unknown production.
SupervisorClassification classify_supervisor_entry_point(std::string_view entry_point,
                                                         std::optional<std::string_view> task);

// Classifies a dispatch request (any JSON value): its string "entryPoint"
// ("unknown" otherwise), "task" for productions, and for promotions and
// maintenance runs the scope's "promotionKind" / "maintenanceTask" folded
// into the intent.
SupervisorClassification classify_supervisor_request(const core::Json& request);

// {"childGraphKind", "entryPoint", "intent"}.
core::Json classification_json(const SupervisorClassification& classification);

struct SupervisorGraphTable {
  std::string schema;
  std::vector<std::string> nodes;
  std::string readiness_gate;
  std::string dispatch_node;
};

const SupervisorGraphTable& supervisor_graph_table(ChildGraphKind kind);

}  // namespace talmosk::supervisor
