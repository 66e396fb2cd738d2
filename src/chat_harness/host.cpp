/*
 * Maps the three chat harness host method names to the harness checks and turns each JSON payload
 * into plain arguments. Each helper reads its keys through the core accessors and falls back to
 * "", false or an empty object, so a missing or mistyped argument never makes a call fail.
 * Registration binds one lambda to all three names; it ignores the database handle and forwards to
 * the dispatcher.
 */
#include "chat_harness/host.hpp"

#include <optional>
#include <string>

#include "chat_harness/proposal_capture.hpp"
#include "chat_harness/response.hpp"
#include "chat_harness/skill_output.hpp"
#include "runtime/host_methods.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::chat_harness {
namespace {

using core::Json;

// A missing `manifest` is passed as an empty object, and a missing text as "".
Json run_response(const Json& payload) {
  const Json* manifest = core::find_key(payload, "manifest");
  return check_assistant_response(core::string_at(payload, "assistantText").value_or(""),
                                  core::string_at(payload, "userMessage").value_or(""),
                                  manifest != nullptr ? *manifest : Json::object());
}

// `strictProposalDisplay` counts only when it is the boolean true, because the optional is
// compared with `true`.
Json capture_proposals(const Json& payload) {
  // A present `rawText` decides, even when it is not a string.
  const std::string text = payload.contains("rawText") ? core::string_at(payload, "rawText").value_or("")
                                                       : core::string_at(payload, "assistantText").value_or("");
  return capture_proposals_from_reply(text, core::bool_at(payload, "strictProposalDisplay") == true);
}

// The capture a worker without one describes by `hasWorldProposals`: one
// placeholder world entry (a new entry, not a patch) or none.
Json legacy_capture(bool has_world_proposals) {
  // Style and metadata are always empty here; only the world list depends on the flag.
  Json world = Json::array();
  if (has_world_proposals) {
    world.push_back(Json{{"entry", {{"id", "legacy"}, {"canonicalName", "x"}, {"type", "term"}}}});
  }
  return Json{{"style", Json::array()}, {"world", std::move(world)}, {"metadata", Json::array()}};
}

// As with `rawText`, a present `forcedProposalJsonRetry` decides even when it is not a boolean.
// `forcedWorldJsonRetry` is read only when that key is absent.
Json run_skill_output_gate_check(const Json& payload) {
  const bool forced_retry = payload.contains("forcedProposalJsonRetry")
                                ? core::bool_at(payload, "forcedProposalJsonRetry") == true
                                : core::bool_at(payload, "forcedWorldJsonRetry") == true;
  // A present `proposalCapture` is passed on as is, whatever its type. Only its absence falls back
  // to the capture built from `hasWorldProposals`.
  const Json capture = payload.contains("proposalCapture")
                           ? payload.at("proposalCapture")
                           : legacy_capture(core::bool_at(payload, "hasWorldProposals") == true);
  return check_required_proposal_json(core::string_at(payload, "consultTemplateId"), forced_retry, capture);
}

}  // namespace

core::Result<Json> dispatch_chat_harness_host_method(std::string_view method, const Json& payload) {
  // The empty object is static so the reference stays valid after the call. An array or null
  // payload is therefore read as an object with no keys.
  static const Json kNoArguments = Json::object();
  const Json& arguments = payload.is_object() ? payload : kNoArguments;
  if (method == runtime::host_methods::kChatHarnessRunResponse) return run_response(arguments);
  if (method == runtime::host_methods::kChatHarnessCaptureProposals) return capture_proposals(arguments);
  if (method == runtime::host_methods::kChatHarnessRunSkillOutputGate) return run_skill_output_gate_check(arguments);
  // This is the dispatcher's only error: the three known methods always return a value.
  return core::fail("unsupported chat harness host method: " + std::string(method));
}

void register_chat_harness_host_methods() {
  namespace names = runtime::host_methods;
  // The same lambda serves all three names and leaves the dispatch to
  // `dispatch_chat_harness_host_method`.
  runtime::register_host_methods(
      {names::kChatHarnessRunResponse, names::kChatHarnessCaptureProposals, names::kChatHarnessRunSkillOutputGate},
      [](db::AppDb&, std::string_view method, const Json& payload) {
        return dispatch_chat_harness_host_method(method, payload);
      });
}

}  // namespace talmosk::chat_harness
