/*
 * Turns one hand-off request into a trace and a dispatch answer. The trace classifies the request
 * and builds a readiness report from its flags. It then walks the nodes of the graph table chosen
 * by the classification's child graph kind. The dispatch answer reads the readiness verdict back
 * out of that trace. A refusal carries the first blocker's message; an acceptance carries a parent
 * run id and a run record built from the classification and the request's scope.
 */
#include "supervisor/dispatch_pipeline.hpp"

#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "supervisor/handoff_rules.hpp"

namespace talmosk::supervisor {

using core::Json;

namespace {

// Schema tag of every trace this file builds.
constexpr std::string_view kTraceSchema = "tal-mosk.supervisor-trace.v1";
// Refusal text used when no blocker message can be found.
constexpr std::string_view kReadinessFailed = "Supervisor readiness check failed.";

std::string refusal_text(const Json& readiness) {
  const Json* blockers = core::find_key(readiness, "blockers");
  // Only the first blocker is read; no blockers, a non-array, an empty list or a first blocker
  // without a string message all give the fallback text.
  if (blockers == nullptr || !blockers->is_array() || blockers->empty()) return std::string(kReadinessFailed);
  if (auto message = core::string_at(blockers->front(), "message")) return *message;
  return std::string(kReadinessFailed);
}

}  // namespace

Json build_supervisor_handoff_trace(const Json& request) {
  const SupervisorClassification classification = classify_supervisor_request(request);
  const Json* flags = core::find_key(request, "readiness");
  const SupervisorReadinessReport report = build_supervisor_readiness_report(flags != nullptr ? *flags : request);
  const SupervisorGraphTable& table = supervisor_graph_table(classification.child_graph_kind);

  Json completed = Json::array();
  // Stays null unless the readiness gate stops the walk.
  Json stopped_at;
  // Nodes are recorded in table order up to and including the stopping node: a failed report ends
  // with the readiness gate as the last completed node and stoppedAt set to it, while a passing
  // one ends at the dispatch node with stoppedAt null.
  for (const std::string& node : table.nodes) {
    completed.push_back(node);
    if (node == table.readiness_gate && !report.ok) {
      stopped_at = node;
      break;
    }
    if (node == table.dispatch_node) break;
  }
  return Json{{"schema", kTraceSchema},
              {"pipeline", {{"schema", table.schema}, {"nodesCompleted", std::move(completed)}, {"stoppedAt", stopped_at}}},
              {"classification", classification_json(classification)},
              {"readiness", readiness_report_json(report)}};
}

std::string resolve_supervisor_parent_run_id(std::optional<std::string_view> requested) {
  if (requested) {
    const std::string_view trimmed = core::trim_white_space(*requested);
    // A blank requested id counts as absent and gets a fresh UUID.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return core::new_uuid_v4();
}

Json run_supervisor_dispatch_pipeline(const Json& request) {
  Json trace = build_supervisor_handoff_trace(request);
  // The verdict is taken from the serialized report inside the trace, so a missing or non-true ok
  // is treated as a refusal.
  const Json* ok = core::find_key_path(trace, "/readiness/ok");
  if (ok == nullptr || *ok != Json(true)) {
    std::string error = refusal_text(trace.at("readiness"));
    return Json{{"ok", false}, {"blocked", true}, {"handoff", std::move(trace)}, {"error", std::move(error)}};
  }
  const Json* classification = core::find_key(trace, "classification");
  // Used when the trace has no classification; the record then defaults to childGraphKind
  // "production" and intent "".
  const Json none = Json::object();
  const Json& classified = classification != nullptr ? *classification : none;
  const std::optional<std::string> requested = core::string_at(request, "consultParentRunId");
  const std::string parent_run_id =
      resolve_supervisor_parent_run_id(requested ? std::optional<std::string_view>(*requested) : std::nullopt);
  // The same scope copy goes into both the answer and the stored record.
  const Json scope = core::copy_key_or(request, "scope", Json::object());
  Json record{{"parentRunId", parent_run_id},
              {"childGraphKind", core::string_at(classified, "childGraphKind").value_or("production")},
              {"intent", core::string_at(classified, "intent").value_or("")},
              {"scope", scope},
              {"status", "dispatched"}};
  return Json{{"ok", true},          {"blocked", false}, {"parentRunId", parent_run_id}, {"handoff", std::move(trace)},
              {"scope", scope},      {"record", std::move(record)}};
}

}  // namespace talmosk::supervisor
