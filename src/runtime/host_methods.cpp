#include "runtime/host_methods.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "db/app_db.hpp"
#include "db/design_anchors.hpp"
#include "db/design_sessions.hpp"
#include "db/pending_proposal_queries.hpp"
#include "db/pending_proposals.hpp"
#include "db/project_manifest.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::runtime {
namespace {

using core::Json;

// ---------------------------------------------------------------------------
// Parameters

enum class ParamKind : std::uint8_t {
  RequiredText,   // a string that is not blank; used trimmed
  RequiredValue,  // present, whatever its type (null included); used as given
  OptionalText,   // a string, untrimmed (an empty one is a filter value); else absent
  Limit,          // a non-negative integer, else 200
  Now,            // a non-empty string, untrimmed; else the current Unix time in ms
  AnchorIds,      // an array; its string items trimmed, blanks and other types dropped
  ReproposeFlag,  // the boolean at /context/reproposePass, else false
};

struct ParamSpec {
  std::string_view name;
  ParamKind kind;
};

constexpr std::int64_t kDefaultProposalListLimit = 200;

constexpr ParamSpec kProposalIdParams[] = {{"proposalId", ParamKind::RequiredText}};
constexpr ParamSpec kProposalListParams[] = {{"projectPath", ParamKind::RequiredText},
                                             {"kind", ParamKind::OptionalText},
                                             {"status", ParamKind::OptionalText},
                                             {"chapterId", ParamKind::OptionalText},
                                             {"limit", ParamKind::Limit}};
constexpr ParamSpec kProposalRecordParams[] = {{"proposal", ParamKind::RequiredValue}};
constexpr ParamSpec kProposalTimedParams[] = {{"proposalId", ParamKind::RequiredText}, {"now", ParamKind::Now}};
constexpr ParamSpec kSessionIdParams[] = {{"sessionId", ParamKind::RequiredText}};
constexpr ParamSpec kSessionStateParams[] = {{"state", ParamKind::RequiredValue}};
constexpr ParamSpec kCheckpointKeyParams[] = {{"sessionId", ParamKind::RequiredText},
                                              {"nodeRunId", ParamKind::RequiredText}};
constexpr ParamSpec kCheckpointParams[] = {{"checkpoint", ParamKind::RequiredValue}};
constexpr ParamSpec kAnchorListParams[] = {{"projectId", ParamKind::RequiredText},
                                           {"anchorIds", ParamKind::AnchorIds}};
constexpr ParamSpec kProductionNodeParams[] = {{"nodeId", ParamKind::RequiredText},
                                               {"state", ParamKind::RequiredValue},
                                               {"reproposePass", ParamKind::ReproposeFlag}};

Json read_limit(const Json* value) {
  if (value && (value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0))) {
    return *value;
  }
  return kDefaultProposalListLimit;
}

Json read_anchor_ids(const Json* value) {
  Json ids = Json::array();
  if (!value || !value->is_array()) return ids;
  for (const Json& item : *value) {
    if (!item.is_string()) continue;
    const std::string_view id = core::trim_white_space(item.get_ref<const std::string&>());
    if (!id.empty()) ids.push_back(std::string(id));
  }
  return ids;
}

bool read_repropose_flag(const Json& payload) {
  const Json* context = core::find_key(payload, "context");
  return context && core::bool_at(*context, "reproposePass").value_or(false);
}

// Reads one parameter into `params`; false when a required one is missing.
bool read_param(const ParamSpec& spec, const Json& payload, Json& params) {
  const Json* value = core::find_key(payload, spec.name);
  const std::string key(spec.name);
  switch (spec.kind) {
    case ParamKind::RequiredText: {
      if (!value || !value->is_string()) return false;
      const std::string_view text = core::trim_white_space(value->get_ref<const std::string&>());
      if (text.empty()) return false;
      params[key] = std::string(text);
      return true;
    }
    case ParamKind::RequiredValue:
      if (!value) return false;
      params[key] = *value;
      return true;
    case ParamKind::OptionalText:
      if (value && value->is_string()) params[key] = *value;
      return true;
    case ParamKind::Limit:
      params[key] = read_limit(value);
      return true;
    case ParamKind::Now:
      params[key] = value && value->is_string() && !value->get_ref<const std::string&>().empty()
                        ? *value
                        : Json(core::get_unix_time_ms());
      return true;
    case ParamKind::AnchorIds:
      params[key] = read_anchor_ids(value);
      return true;
    case ParamKind::ReproposeFlag:
      params[key] = read_repropose_flag(payload);
      return true;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Operations

// What an operation sees of one request. `params` is read_host_db_params'
// answer; `payload` is the request's own, for owners that take it whole.
struct HostCall {
  db::AppDb& db;
  std::string_view method;  // as received
  const Json& params;
  const Json& payload;
};

using Operation = core::Result<Json> (*)(const HostCall& call);

core::Result<Json> not_available(std::string_view method) {
  return core::fail(std::string(method) + " is not available yet.");
}

std::string text_param(const HostCall& call, std::string_view name) {
  return call.params.at(std::string(name)).get<std::string>();
}

// The pending proposals store.

std::optional<std::string> optional_text_param(const HostCall& call, std::string_view name) {
  return core::string_at(call.params, name);
}

core::Result<Json> get_pending_proposal_op(const HostCall& call) {
  auto record = db::get_pending_proposal(call.db, text_param(call, "proposalId"));
  if (!record) return core::fail(record.error());
  return Json{{"proposal", std::move(*record)}};
}

core::Result<Json> list_pending_proposals_op(const HostCall& call) {
  auto project_id = db::read_project_id(text_param(call, "projectPath"));
  if (!project_id) return core::fail(project_id.error());
  auto records = db::list_pending_proposals(call.db, {.project_id = std::move(*project_id),
                                                  .kind = optional_text_param(call, "kind"),
                                                  .status = optional_text_param(call, "status"),
                                                  .chapter_id = optional_text_param(call, "chapterId"),
                                                  .limit = call.params.at("limit").get<std::uint64_t>()});
  if (!records) return core::fail(records.error());
  return Json{{"proposals", std::move(*records)}};
}

// The record itself, marked when the save needed its retry.
core::Result<Json> upsert_pending_proposal_op(const HostCall& call) {
  auto saved = db::upsert_pending_proposal_with_retry(call.db, call.params.at("proposal"));
  if (!saved.record) return core::fail(saved.record.error());
  return db::mark_proposal_save_retried(std::move(*saved.record), saved.retried);
}

core::Result<Json> dismiss_pending_proposal_op(const HostCall& call) {
  auto updated = db::dismiss_pending_proposal(call.db, text_param(call, "proposalId"), text_param(call, "now"));
  if (!updated) return core::fail(updated.error());
  return Json{{"ok", true}, {"updated", *updated}};
}

core::Result<Json> promote_pending_proposal_op(const HostCall& call) {
  auto updated = db::mark_pending_proposal_promoted(call.db, text_param(call, "proposalId"), text_param(call, "now"));
  if (!updated) return core::fail(updated.error());
  return Json{{"ok", true}, {"updated", *updated}};
}

// The design sessions store: sessions and their checkpoints.
core::Result<Json> get_design_session_op(const HostCall& call) {
  return db::get_design_session_row(call.db, text_param(call, "sessionId"));
}
core::Result<Json> upsert_design_session_op(const HostCall& call) {
  return db::upsert_design_session_row(call.db, call.params.at("state"));
}
core::Result<Json> get_design_checkpoint_op(const HostCall& call) {
  return db::get_design_session_checkpoint(call.db, text_param(call, "sessionId"), text_param(call, "nodeRunId"));
}
core::Result<Json> list_design_checkpoints_op(const HostCall& call) {
  return db::list_design_session_checkpoints(call.db, text_param(call, "sessionId"));
}
core::Result<Json> upsert_design_checkpoint_op(const HostCall& call) {
  return db::insert_design_session_checkpoint(call.db, call.params.at("checkpoint"));
}
core::Result<Json> delete_design_checkpoints_op(const HostCall& call) {
  return db::delete_design_session_checkpoints(call.db, text_param(call, "sessionId"));
}
// All of a project's anchors, newest first.
core::Result<Json> list_design_anchors_owner(const HostCall& call) {
  return db::list_design_anchors(call.db, {.project_id = text_param(call, "projectId")});
}

// The anchor listing, narrowed to the requested ids.
core::Result<Json> list_design_anchors_op(const HostCall& call) {
  auto listed = list_design_anchors_owner(call);
  if (!listed) return listed;
  return select_anchors_by_id(*listed, call.params.at("anchorIds"));
}

// The production graph's node runner, installed by the production graph.
struct ProductionNodeRunnerSlot {
  std::mutex mutex;
  ProductionNodeRunner runner;
};

ProductionNodeRunnerSlot& production_node_runner_slot() {
  static ProductionNodeRunnerSlot slot;
  return slot;
}

core::Result<Json> run_production_graph_node_op(const HostCall& call) {
  ProductionNodeRunner runner;
  {
    ProductionNodeRunnerSlot& slot = production_node_runner_slot();
    const std::lock_guard<std::mutex> lock(slot.mutex);
    runner = slot.runner;
  }
  if (!runner) return not_available(call.method);
  return runner(call.db, call.payload);
}

// Forwarded families: receivers installed by the layers that own them.

struct ForwarderTable {
  std::mutex mutex;
  std::array<HostMethodForwarder, 3> forwarders;
};

ForwarderTable& forwarder_table() {
  static ForwarderTable table;
  return table;
}

template <HostForwardFamily Family>
core::Result<Json> forward_op(const HostCall& call) {
  HostMethodForwarder forwarder;
  {
    ForwarderTable& table = forwarder_table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    forwarder = table.forwarders[static_cast<std::size_t>(Family)];
  }
  if (!forwarder) return not_available(call.method);
  return forwarder(call.method, call.payload);
}

// ---------------------------------------------------------------------------
// The method table

struct HostDbMethod {
  std::string_view name;
  std::string_view label;  // the name the parameter errors carry
  std::span<const ParamSpec> params;
  Operation operation;
};

constexpr std::span<const ParamSpec> kNoParams;

constexpr HostDbMethod kHostDbMethods[] = {
    {host_methods::kPendingProposalsGet, "pending_proposals_get", kProposalIdParams, get_pending_proposal_op},
    {host_methods::kHostDbPendingProposalsGet, "pending_proposals_get", kProposalIdParams, get_pending_proposal_op},
    {host_methods::kPendingProposalsList, "pending_proposals_list", kProposalListParams, list_pending_proposals_op},
    {host_methods::kHostDbPendingProposalsList, "pending_proposals_list", kProposalListParams, list_pending_proposals_op},
    {host_methods::kPendingProposalsUpsert, "pending_proposals_upsert", kProposalRecordParams, upsert_pending_proposal_op},
    {host_methods::kHostDbPendingProposalsUpsert, "pending_proposals_upsert", kProposalRecordParams,
     upsert_pending_proposal_op},
    {host_methods::kPendingProposalsDismiss, "pending_proposals_dismiss", kProposalTimedParams, dismiss_pending_proposal_op},
    {host_methods::kHostDbPendingProposalsDismiss, "pending_proposals_dismiss", kProposalTimedParams,
     dismiss_pending_proposal_op},
    {host_methods::kPendingProposalsPromote, "pending_proposals_promote", kProposalTimedParams, promote_pending_proposal_op},
    {host_methods::kHostDbPendingProposalsPromote, "pending_proposals_promote", kProposalTimedParams,
     promote_pending_proposal_op},
    {host_methods::kHostDbDesignSessionGet, "host_db_design_session_get", kSessionIdParams, get_design_session_op},
    {host_methods::kHostDbDesignSessionUpsert, "host_db_design_session_upsert", kSessionStateParams,
     upsert_design_session_op},
    {host_methods::kHostDbDesignCheckpointGet, "host_db_design_checkpoint_get", kCheckpointKeyParams,
     get_design_checkpoint_op},
    {host_methods::kHostDbDesignCheckpointList, "host_db_design_checkpoint_list", kSessionIdParams,
     list_design_checkpoints_op},
    {host_methods::kHostDbDesignCheckpointUpsert, "host_db_design_checkpoint_upsert", kCheckpointParams,
     upsert_design_checkpoint_op},
    {"host_db_design_checkpoint_delete_by_session", "host_db_design_checkpoint_delete_by_session",
     kSessionIdParams, delete_design_checkpoints_op},
    {host_methods::kHostDbDesignAnchorsList, "host_db_design_anchors_list", kAnchorListParams, list_design_anchors_op},
    {host_methods::kHostDbProductionGraphNode, "host_db_production_graph_node", kProductionNodeParams,
     run_production_graph_node_op},
    {host_methods::kChatHarnessRunResponse, "", kNoParams, forward_op<HostForwardFamily::ChatHarness>},
    {host_methods::kChatHarnessCaptureProposals, "", kNoParams, forward_op<HostForwardFamily::ChatHarness>},
    {host_methods::kChatHarnessRunSkillOutputGate, "", kNoParams, forward_op<HostForwardFamily::ChatHarness>},
    {host_methods::kConsultLoopApplyTokenBudget, "", kNoParams, forward_op<HostForwardFamily::ConsultLoopBudget>},
    {host_methods::kConsultLoopShouldDeferOptionalTool, "", kNoParams, forward_op<HostForwardFamily::ConsultLoopBudget>},
    {host_methods::kConsultLoopResolveInputTokenBudget, "", kNoParams, forward_op<HostForwardFamily::ConsultLoopBudget>},
    {host_methods::kProjectReadToolsExecuteManifestBatch, "", kNoParams, forward_op<HostForwardFamily::ProjectReadTools>},
    {host_methods::kProjectReadToolsExecuteConsultAgentBatch, "", kNoParams,
     forward_op<HostForwardFamily::ProjectReadTools>},
};

// Exact, case-sensitive, untrimmed: a name in another case or with blanks
// around it is unknown.
core::Result<const HostDbMethod*> find_method(std::string_view method) {
  for (const HostDbMethod& row : kHostDbMethods) {
    if (row.name == method) return &row;
  }
  return core::fail("Unknown host_db method: " + std::string(method));
}

core::Result<Json> read_params(const HostDbMethod& row, const Json& payload) {
  Json params = Json::object();
  for (const ParamSpec& spec : row.params) {
    if (!read_param(spec, payload, params)) {
      return core::fail(std::string(row.label) + ": " + std::string(spec.name) + " is required");
    }
  }
  return params;
}

}  // namespace

core::Result<Json> read_host_db_params(std::string_view method, const Json& payload) {
  auto row = find_method(method);
  if (!row) return core::fail(row.error());
  return read_params(**row, payload);
}

core::Result<Json> dispatch_host_db_request(std::string_view method, const Json& payload) {
  // The connection is opened before the name is looked at, so an unusable
  // database answers every method alike; it closes when `db` goes out of scope.
  auto db = db::open_app_db();
  if (!db) return core::fail(db.error());
  auto row = find_method(method);
  if (!row) return core::fail(row.error());
  auto params = read_params(**row, payload);
  if (!params) return core::fail(params.error());
  return (*row)->operation(HostCall{**db, method, *params, payload});
}

Json select_anchors_by_id(const Json& listed, const Json& anchor_ids) {
  if (!anchor_ids.is_array() || anchor_ids.empty()) return listed;
  Json selected = Json::array();
  const Json* anchors = core::find_key(listed, "anchors");
  if (anchors && anchors->is_array()) {
    for (const Json& anchor : *anchors) {
      const auto id = core::string_at(anchor, "id");
      if (id && std::find(anchor_ids.begin(), anchor_ids.end(), Json(*id)) != anchor_ids.end()) {
        selected.push_back(anchor);
      }
    }
  }
  return Json{{"anchors", std::move(selected)}};
}

void set_production_graph_node_runner(ProductionNodeRunner runner) {
  ProductionNodeRunnerSlot& slot = production_node_runner_slot();
  const std::lock_guard<std::mutex> lock(slot.mutex);
  slot.runner = std::move(runner);
}

void set_host_method_forwarder(HostForwardFamily family, HostMethodForwarder forwarder) {
  ForwarderTable& table = forwarder_table();
  const std::lock_guard<std::mutex> lock(table.mutex);
  table.forwarders[static_cast<std::size_t>(family)] = std::move(forwarder);
}

}  // namespace talmosk::runtime
