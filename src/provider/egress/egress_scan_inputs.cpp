/*
 * Builds the egress document of one consult turn, decides from provider settings whether text
 * leaves the machine for a cloud provider, and wraps the database's supervisor parent-run check
 * with that decision. The cloud test feeds the check: only object settings that send text off the
 * machine make a parent run id required, and the id is trimmed first, with a blank one passed on
 * as absent.
 */
#include "provider/egress/egress_scan_inputs.hpp"

#include "core/unicode.hpp"
#include "db/supervisor_runs.hpp"
#include "provider/egress/egress_gate.hpp"

namespace talmosk::provider {

using core::Json;

namespace {

constexpr std::string_view kConsultKind = "consult";


}  // namespace

Json build_consult_egress_scan(std::string_view run_id, const std::optional<std::string>& parent_run_id,
                               const std::optional<std::string>& consult_template_id,
                               const std::vector<EgressProviderMessage>& messages,
                               const std::optional<Json>& tool_envelope) {
  // A case-sensitive substring match; an absent template id gives "consult.answer".
  const bool proposal = consult_template_id && consult_template_id->find("proposal") != std::string::npos;
  Json bound = Json::array();
  for (const EgressProviderMessage& message : messages) bound.push_back(egress_message_json(message));
  return Json{
      {"egressManifest",
       {{"childGraphKind", kConsultKind},
        {"intent", proposal ? "consult.proposal" : "consult.answer"},
        {"providerBoundMessages", std::move(bound)},
        {"schema", kContextEgressSchema},
        {"toolDeclarationsJson", tool_envelope ? Json(core::to_compact_json(*tool_envelope)) : Json(nullptr)}}},
      {"supervisorTrace",
       {{"childGraphKind", kConsultKind}, {"parentRunId", core::text_or_null(parent_run_id)}, {"runId", run_id}}},
  };
}

bool uses_cloud_provider(const Json& settings) {
  // Only a literal boolean true counts; a string "true" or a missing member falls through to the
  // provider checks.
  if (core::bool_at(settings, "useFakeProvider") == true) return false;
  const auto provider = core::string_at(settings, "aiProvider");
  // A missing or non-string aiProvider counts as cloud, so such settings still need the supervisor
  // check.
  if (!provider) return true;
  const std::string_view trimmed = core::trim_white_space(*provider);
  if (trimmed == "hybrid") return classify_provider_endpoint(settings) != ProviderEndpointClass::Loopback;
  return trimmed != "local";
}

}  // namespace talmosk::provider

namespace talmosk::provider {

core::Result<void> require_known_supervisor_parent_run(db::AppDb& db, const Json* settings,
                                                       std::optional<std::string_view> parent_run_id) {
  // Null or non-object settings never count as cloud, so the database check then passes.
  const bool cloud = settings != nullptr && settings->is_object() && uses_cloud_provider(*settings);
  std::optional<std::string> id;
  if (parent_run_id) {
    const std::string_view trimmed = core::trim_white_space(*parent_run_id);
    // A blank or all-whitespace id stays nullopt, so the database check sees it as missing.
    if (!trimmed.empty()) id = std::string(trimmed);
  }
  return db::require_known_supervisor_parent_run(db, cloud, id);
}

}  // namespace talmosk::provider
