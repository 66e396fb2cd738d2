// What a design session start is checked and started with: the start options
// (production flag and task, the resolved scope, the clamped repropose cap),
// the production flag of an act request, and the checks the start and resume
// commands make before anything is written.
//
// Pure apart from the supervisor check and the provider-path switch, which
// read app.db under its lock. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::design_sessions {

// What a start or resume of a session that is not a production session answers.
inline constexpr std::string_view kRetiredDesignGoalSessionText =
    "Worker design_goal_session is retired. Use productionActRequest/runChapterProduction; non-production design "
    "polish sessions no longer have a TS graph fallback.";

enum class DesignSessionTask : std::uint8_t { none, translate, revise };

struct DesignSessionStartOptions {
  std::string entry_surface;
  std::vector<std::string> scope_chapter_ids;
  std::vector<std::string> target_chapter_ids;
  std::uint32_t max_auto_repropose = 0;
  bool production = false;
  DesignSessionTask task = DesignSessionTask::none;
  bool assistant_context_consult_revise = false;
  // Only for the revise task: the flag above.
  std::optional<bool> revise_context_consult;
};

// The task an act request names: translate or revise (exact text), else none.
DesignSessionTask production_act_task(const core::Json* production_act_request);

// Whether the act request names the task "translate" or "revise".
bool is_production_act_request(const core::Json* production_act_request);

// Entry surface "assistant", task "revise" and `request.contextConsultRevise` the boolean true.
bool is_assistant_context_consult_revise(std::string_view entry_surface, const core::Json* production_act_request);

// Non-blank ids in input order, exact repeats dropped, text kept untrimmed.
std::vector<std::string> dedupe_nonblank_strings(const std::vector<std::string>& ids);

// The start options; `entry_surface` is the trimmed text. Cannot fail.
DesignSessionStartOptions build_design_session_start_options(std::string_view entry_surface,
                                                             std::vector<std::string> scope_chapter_ids,
                                                             const std::vector<std::string>* target_chapter_ids,
                                                             std::optional<std::int64_t> max_auto_repropose,
                                                             const core::Json* production_act_request);

// A cloud provider in `request.settings` needs a registered supervisor parent
// run (`request.supervisorParentRunId`, trimmed). No request passes.
core::Result<void> check_production_act_supervisor_parent(db::AppDb& db, const core::Json* production_act_request);

// Refuses the retired request form: `useChatRevise` true, or any non-empty object.
core::Result<void> check_legacy_act_revise_request(const core::Json* legacy_act_revise_request);

// Refuses while the in-process provider path is switched off.
core::Result<void> require_native_provider_http(db::AppDb& db);

// The error of a start or resume of a non-production session.
core::Result<core::Json> retired_design_goal_session_error();

}  // namespace talmosk::design_sessions
