/*
 * Stamps a creation run plan into a project's project.json once, and serves the worker method that
 * builds that plan. The command reads project.json and skips when the plan key is already there.
 * Otherwise it builds a worker request from the project's texts and stripped settings, asks the
 * back-end worker for the plan, and unwraps the answer with plan_of. The write is a
 * read-modify-write of project.json that checks for the key again, so a plan stamped in the
 * meantime is kept and the call reports skipped. On the worker side, resolve_creation_run_plan
 * answers from the request alone and is reached through the one-entry method table.
 */
#include "supervisor/creation_run_plan.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "platform/settings_secrets.hpp"
#include "project_host/files/project_json_files.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_host/guard/path_guard.hpp"
#include "provider/client/locale_catalog.hpp"
#include "runtime/method_names.hpp"
#include "runtime/worker_calls.hpp"
#include "supervisor/commands.hpp"
#include "supervisor/effortless.hpp"

namespace talmosk::supervisor {

using core::Json;

namespace {

// Schema tag placed in every plan that resolve_creation_run_plan builds.
constexpr std::string_view kCreationRunPlanSchema = "tal-mosk.creation-run-plan.v1";
// Locale pair id used when the built-in catalog has no pair for the project's two languages.
constexpr std::string_view kGenericPair = "generic-literary";
// Key of the plan in both the worker's answer and project.json; its presence in project.json is
// what makes the command skip.
constexpr std::string_view kPlanKey = "creationRunPlan";

// Adapts resolve_creation_run_plan to the worker method signature; the call itself is ignored and
// the answer depends on the payload only.
core::Result<Json> resolve_creation_run_plan_method(backend_worker::MethodCall& /*call*/, const Json& payload) {
  return resolve_creation_run_plan(payload);
}

// The single method this file offers the worker, handed over by register_worker_methods below.
constexpr std::array<backend_worker::WorkerMethod, 1> kMethods{{
    {runtime::worker_methods::kResolveCreationRunPlan, resolve_creation_run_plan_method},
}};

// The worker request of a project document: its texts exactly as stored,
// with their defaults, and the settings without any key.
core::Result<Json> creation_plan_request(const Json& project, std::string_view project_path) {
  // A missing or non-string id fails the request before settings.json is touched.
  auto id = core::string_at(project, "id");
  if (!id) return core::fail("project.json id is required.");
  Json settings = Json::object();
  // settings.json is optional: when it cannot be read or does not parse, settings stay an empty
  // object and the workflow switches fall back to their defaults.
  if (auto text = project_host::resolve_project_path_text(project_path, "settings.json")) {
    if (auto parsed = core::parse_json(*text)) settings = std::move(*parsed);
  }
  // The settings pass through strip_settings_secrets here, so only the stripped copy goes into the
  // worker request.
  return Json{{"projectId", std::move(*id)},
              {"languageFrom", core::string_at(project, "language_from").value_or("English")},
              {"languageTo", core::string_at(project, "language_to").value_or("Burmese")},
              {"projectType", core::string_at(project, "projectType").value_or("translation")},
              {"settings", platform::strip_settings_secrets(std::move(settings))}};
}

// The plan the worker answered, or its refusal as the error.
core::Result<Json> plan_of(const Json& answer) {
  // Anything but a literal true success is a refusal; the worker's own error text is passed on
  // when it is a string, else a generic message.
  const Json* success = core::find_key(answer, "success");
  if (success == nullptr || *success != Json(true)) {
    if (auto error = core::string_at(answer, "error")) return core::fail(*error);
    return core::fail("resolve_creation_run_plan failed.");
  }
  // A successful answer without the plan still fails, so the caller never stamps an absent value.
  const Json* plan = core::find_key(answer, kPlanKey);
  if (plan == nullptr) return core::fail("resolve_creation_run_plan returned no creationRunPlan.");
  return *plan;
}

}  // namespace

Json resolve_creation_run_plan(const Json& request) {
  // The four fields that must be strings; the first failing one names the error, e.g. a numeric
  // projectId answers "projectId must be a string.".
  static constexpr std::array<std::string_view, 4> kTexts = {"projectId", "languageFrom", "languageTo",
                                                              "projectType"};
  for (const std::string_view key : kTexts) {
    if (!core::string_at(request, key)) {
      return Json{{"success", false}, {"error", std::string(key) + " must be a string."}};
    }
  }
  // Dereferencing is valid because the loop above has already proved both language fields are
  // strings.
  const std::string from = *core::string_at(request, "languageFrom");
  const std::string to = *core::string_at(request, "languageTo");
  // nullptr when the catalog has no built-in pair for this from/to, which selects kGenericPair
  // below.
  const provider::LocalePair* pair = provider::find_builtin_locale_pair(from, to);
  // Settings may be absent; the switches are then computed from an empty object, which gives their
  // defaults.
  const Json* settings = core::find_key(request, "settings");
  Json plan{{"schema", kCreationRunPlanSchema},
            {"projectId", request.at("projectId")},
            {"projectType", request.at("projectType")},
            {"languageFrom", from},
            {"languageTo", to},
            {"localePairId", pair != nullptr ? pair->id : kGenericPair},
            {"workflow", effortless_workflow_switches(settings != nullptr ? *settings : Json::object())}};
  // Wrapped in the success envelope that plan_of unwraps on the caller's side.
  return Json{{"success", true}, {std::string(kPlanKey), std::move(plan)}};
}

core::Result<Json> stamp_creation_run_plan_command(const std::string& project_path_argument) {
  // The path is trimmed, so "  /p  " and "/p" name the same project.
  const std::string project_path(core::trim_white_space(project_path_argument));
  if (project_path.empty()) return core::fail("projectPath is required.");
  std::error_code error;
  // The error_code overload keeps an unreadable path from throwing; any failure is reported as a
  // missing project.json.
  if (!std::filesystem::is_regular_file(std::filesystem::path(project_path) / "project.json", error)) {
    return core::fail("project.json is missing.");
  }
  auto text = project_host::resolve_project_path_text(project_path, "project.json");
  if (!text) return core::fail(project_host::display_project_path_error(text.error()));
  auto document = project_host::parse_project_json_text("project.json", *text);
  if (!document) return core::fail(document.error());
  // The early skip avoids the worker call when a plan is already stamped; a non-object document
  // goes on to the request build.
  if (document->is_object() && document->contains(kPlanKey)) return Json{{"success", true}, {"skipped", true}};

  auto request = creation_plan_request(*document, project_path);
  if (!request) return core::fail(request.error());
  // No lock is held while the worker works: a page save in the meantime is
  // kept, because the two keys go into the document as it stands at the write.
  auto answer = runtime::call_backend_worker_async(runtime::worker_methods::kResolveCreationRunPlan, *request);
  if (!answer) return core::fail(answer.error());
  auto plan = plan_of(*answer);
  if (!plan) return core::fail(plan.error());

  // Set only inside the updater when the key is actually written, so the answer and the cache drop
  // reflect the write, not the earlier check.
  bool stamped = false;
  auto written = project_host::update_project_json_file(
      project_path, "project.json",
      [&](Json current) -> core::Result<std::optional<Json>> {
        // Checked again on the document as it stands at write time: a plan stamped by another call
        // in the meantime is kept, and the empty optional writes nothing.
        if (current.is_object() && current.contains(kPlanKey)) return std::optional<Json>();
        if (!current.is_object()) return core::fail("Invalid project.json: not a JSON object");
        current[std::string(kPlanKey)] = *plan;
        // updated_at moves only when a plan is really stamped.
        current["updated_at"] = core::get_unix_time_ms();
        stamped = true;
        return std::optional<Json>(std::move(current));
      },
      true);
  if (!written) return core::fail(written.error());
  // Read caches are dropped only when the file changed, so a skipped call leaves them as they
  // were.
  if (stamped) runtime::invalidate_project_read_caches(project_path);
  return Json{{"success", true}, {"skipped", !stamped}};
}

}  // namespace talmosk::supervisor

namespace talmosk::supervisor::worker {

// Hands kMethods to the worker's method table.
void register_worker_methods() { backend_worker::register_worker_methods(kMethods); }

}  // namespace talmosk::supervisor::worker
