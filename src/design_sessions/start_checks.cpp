/*
 * Turns a start's optional act request into the session's start options and runs the refusal
 * checks that start and resume make before anything is stored. The task comes from the request's
 * exact "task" text, and every option that depends on the task reads it through
 * production_act_task. Each check answers an empty Result to pass or a failure carrying the
 * refusal text, so callers just forward the error.
 */
#include "design_sessions/start_checks.hpp"

#include <algorithm>
#include <limits>

#include "core/unicode.hpp"
#include "production_graph/orchestrator/production_session.hpp"
#include "production_graph/state/production_state.hpp"
#include "provider/egress/egress_scan_inputs.hpp"
#include "telemetry/launch_switches.hpp"

namespace talmosk::design_sessions {

using core::Json;

DesignSessionTask production_act_task(const Json* production_act_request) {
  if (production_act_request == nullptr) return DesignSessionTask::none;
  const auto task = core::string_at(*production_act_request, "task");
  if (task == "translate") return DesignSessionTask::translate;
  if (task == "revise") return DesignSessionTask::revise;
  return DesignSessionTask::none;
}

bool is_production_act_request(const Json* production_act_request) {
  return production_act_task(production_act_request) != DesignSessionTask::none;
}

bool is_assistant_context_consult_revise(std::string_view entry_surface, const Json* production_act_request) {
  if (entry_surface != "assistant" || production_act_task(production_act_request) != DesignSessionTask::revise) {
    return false;
  }
  // production_act_request is non-null here, because production_act_task answers revise only for a
  // request it could read.
  const Json* request = core::find_key(*production_act_request, "request");
  // Only the boolean true counts; a missing key or any other value leaves the surface a plain
  // revise.
  return request != nullptr && core::bool_at(*request, "contextConsultRevise") == true;
}

std::vector<std::string> dedupe_nonblank_strings(const std::vector<std::string>& ids) {
  return production_graph::merge_unique_nonempty_strings(ids, {});
}

DesignSessionStartOptions build_design_session_start_options(std::string_view entry_surface,
                                                             std::vector<std::string> scope_chapter_ids,
                                                             const std::vector<std::string>* target_chapter_ids,
                                                             std::optional<std::int64_t> max_auto_repropose,
                                                             const Json* production_act_request) {
  DesignSessionStartOptions options;
  options.entry_surface = std::string(entry_surface);
  options.task = production_act_task(production_act_request);
  options.production = options.task != DesignSessionTask::none;
  options.assistant_context_consult_revise = is_assistant_context_consult_revise(entry_surface, production_act_request);
  // For translate or no task this stays unset rather than false.
  if (options.task == DesignSessionTask::revise) options.revise_context_consult = options.assistant_context_consult_revise;

  // An absent cap or one below 1 leaves the default 0; larger values clamp to the uint32 range, so
  // 5000000000 becomes 4294967295.
  constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (max_auto_repropose && *max_auto_repropose >= 1) {
    options.max_auto_repropose = static_cast<std::uint32_t>(std::min(*max_auto_repropose, kMax));
  }
  if (target_chapter_ids) options.target_chapter_ids = *target_chapter_ids;

  std::vector<std::string> scope = dedupe_nonblank_strings(scope_chapter_ids);
  // Only an assistant context-consult revise widens the scope with the target chapter ids;
  // otherwise the deduplicated scope stands alone.
  options.scope_chapter_ids = options.assistant_context_consult_revise
                                  ? production_graph::merge_unique_nonempty_strings(scope, options.target_chapter_ids)
                                  : std::move(scope);
  return options;
}

core::Result<void> check_production_act_supervisor_parent(db::AppDb& db, const Json* production_act_request) {
  if (production_act_request == nullptr) return {};
  const Json* request = core::find_key(*production_act_request, "request");
  const Json* settings = request != nullptr ? core::find_key(*request, "settings") : nullptr;
  // With no request object the parent is empty and settings null, and the supervisor rule decides
  // whether that passes.
  const std::string parent = request != nullptr ? core::trimmed_string_at(*request, "supervisorParentRunId") : "";
  return provider::require_known_supervisor_parent_run(db, settings, parent);
}

core::Result<void> check_legacy_act_revise_request(const Json* legacy_act_revise_request) {
  // A JSON null counts as no request, so callers may pass a present but null value.
  if (legacy_act_revise_request == nullptr || legacy_act_revise_request->is_null()) return {};
  // The useChatRevise test comes first, so its message wins even when the object also carries
  // other keys.
  if (core::bool_at(*legacy_act_revise_request, "useChatRevise") == true) {
    return core::fail(
        "Legacy chat-act context revise is retired. Send productionActRequest (runChapterProduction) for Assistant "
        "/revise.");
  }
  // Non-objects and the empty object pass, so a bare string or an array is not refused here.
  if (legacy_act_revise_request->is_object() && !legacy_act_revise_request->empty()) {
    return core::fail(
        "legacyActReviseRequest is retired. Send productionActRequest (runChapterProduction) for translate/revise.");
  }
  return {};
}

core::Result<void> require_native_provider_http(db::AppDb& db) {
  // The switch is read from app.db on each call, so turning it off takes effect on the next
  // command.
  if (!telemetry::is_native_provider_http_enabled(db)) {
    return core::fail(std::string(telemetry::kNativeProviderHttpDisabledText));
  }
  return {};
}

core::Result<Json> retired_design_goal_session_error() {
  return core::fail(std::string(kRetiredDesignGoalSessionText));
}

}  // namespace talmosk::design_sessions
