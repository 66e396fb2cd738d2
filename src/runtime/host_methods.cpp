/*
 * Serves host_db requests by method name. find_method looks the name up in the kHostDbMethods
 * table and falls back to handlers added at run time through register_host_methods. read_params
 * then builds a params object from the row's HostParam specs and fills in fallbacks. Finally the
 * row's operation runs against a database connection opened for this request. Table operations
 * call the db layer with params, while registered_op passes the raw payload to the registered
 * handler. The handler registry is shared under one mutex and may change while requests are
 * running.
 */
#include "runtime/host_methods.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/clock.hpp"
#include "core/not_available.hpp"
#include "core/param_reader.hpp"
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

// What a parameter the reader leaves without a value is answered as.
enum class ParamFallback : std::uint8_t {
  None,         // stays absent
  ListLimit,    // 200
  UnixTimeMs,   // the current Unix time in ms, as text
  EmptyList,    // []
  False,        // false
};

// Pairs a reader spec with the value read_params puts in when the reader yields none.
struct HostParam {
  core::ParamSpec spec;
  ParamFallback fallback = ParamFallback::None;
};

// Reached only through ParamFallback::ListLimit, so a list request without "limit" passes 200 to
// list_pending_proposals.
constexpr std::int64_t kDefaultProposalListLimit = 200;

// The row kinds of the tables below.
constexpr HostParam required_text(std::string_view key) {
  // A read failure of this spec becomes the param_required_text error that names the row's label
  // and this key.
  return {{key, core::ParamKind::TrimmedText, core::ParamPresence::LenientRequired}};
}
// Only the key and kind are given; presence keeps ParamSpec's default.
constexpr HostParam required_value(std::string_view key) { return {{key, core::ParamKind::Any}}; }
// No fallback, so when the reader yields no value the key is left out of params.
constexpr HostParam optional_text(std::string_view key) {
  return {{key, core::ParamKind::String, core::ParamPresence::Lenient}};
}

constexpr HostParam kProposalIdParams[] = {required_text("proposalId")};
constexpr HostParam kProposalListParams[] = {
    required_text("projectPath"),
    optional_text("kind"),
    optional_text("status"),
    optional_text("chapterId"),
    {{"limit", core::ParamKind::U64, core::ParamPresence::Lenient}, ParamFallback::ListLimit}};
constexpr HostParam kProposalRecordParams[] = {required_value("proposal")};
// "now" falls back to the current Unix time, so dismiss and promote get a timestamp even when the
// caller sends none.
constexpr HostParam kProposalTimedParams[] = {
    required_text("proposalId"),
    {{"now", core::ParamKind::NonEmptyText, core::ParamPresence::Lenient}, ParamFallback::UnixTimeMs}};
constexpr HostParam kSessionIdParams[] = {required_text("sessionId")};
constexpr HostParam kSessionStateParams[] = {required_value("state")};
constexpr HostParam kCheckpointKeyParams[] = {required_text("sessionId"), required_text("nodeRunId")};
constexpr HostParam kCheckpointParams[] = {required_value("checkpoint")};
// The empty-list fallback makes select_anchors_by_id keep every anchor.
constexpr HostParam kAnchorListParams[] = {
    required_text("projectId"),
    {{"anchorIds", core::ParamKind::TrimmedTexts, core::ParamPresence::Lenient}, ParamFallback::EmptyList}};
// This row's operation is registered_op, which hands the handler the raw payload. These specs can
// only reject a request; their fallbacks never reach the handler.
constexpr HostParam kProductionNodeParams[] = {
    required_text("nodeId"),
    required_value("state"),
    {{"reproposePass", core::ParamKind::Bool, core::ParamPresence::Lenient, {}, "context"}, ParamFallback::False}};

// Maps a fallback kind to its value. None answers nothing, so read_params leaves the key absent.
std::optional<Json> fallback_value(ParamFallback fallback) {
  switch (fallback) {
    case ParamFallback::None:
      return std::nullopt;
    case ParamFallback::ListLimit:
      return Json(kDefaultProposalListLimit);
    case ParamFallback::UnixTimeMs:
      return Json(core::get_unix_time_ms());
    case ParamFallback::EmptyList:
      return Json::array();
    case ParamFallback::False:
      return Json(false);
  }
  // Reached only for a value outside the enumerators.
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Operations

// What an operation sees of one request. `params` is read_host_db_params'
// answer; `payload` is the request's own, for owners that take it whole.
struct HostCall {
  // Every member is a reference into dispatch_host_db_request's locals, valid only while the
  // operation runs.
  db::AppDb& db;
  // This is the name registered_op uses to find the handler, so an alias reaches the handler under
  // its own name.
  std::string_view method;  // as received
  const Json& params;
  const Json& payload;
};

using Operation = core::Result<Json> (*)(const HostCall& call);

std::string text_param(const HostCall& call, std::string_view name) {
  return call.params.at(std::string(name)).get<std::string>();
}

// The pending proposals store.

std::optional<std::string> optional_text_param(const HostCall& call, std::string_view name) {
  // Optional text keys may be missing from params, in which case this answers nothing.
  return core::string_at(call.params, name);
}

core::Result<Json> get_pending_proposal_op(const HostCall& call) {
  auto record = db::get_pending_proposal(call.db, text_param(call, "proposalId"));
  if (!record) return core::fail(record.error());
  return Json{{"proposal", std::move(*record)}};
}

core::Result<Json> list_pending_proposals_op(const HostCall& call) {
  // The project path is first resolved to its id. A failure there ends the request before any
  // listing.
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
  // The retried flag from the save travels into the answer through mark_proposal_save_retried.
  return db::mark_proposal_save_retried(std::move(*saved.record), saved.retried);
}

core::Result<Json> dismiss_pending_proposal_op(const HostCall& call) {
  auto updated = db::dismiss_pending_proposal(call.db, text_param(call, "proposalId"), text_param(call, "now"));
  if (!updated) return core::fail(updated.error());
  // Dismiss and promote answer the same shape, with the store's update result under "updated".
  return Json{{"ok", true}, {"updated", *updated}};
}

core::Result<Json> promote_pending_proposal_op(const HostCall& call) {
  auto updated = db::mark_pending_proposal_promoted(call.db, text_param(call, "proposalId"), text_param(call, "now"));
  if (!updated) return core::fail(updated.error());
  return Json{{"ok", true}, {"updated", *updated}};
}

// The design sessions store: sessions and their checkpoints.
core::Result<Json> get_design_session_op(const HostCall& call) {
  // Session and checkpoint operations answer the store's result unchanged, error or value.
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
  // The whole listing is fetched first and then filtered in memory.
  auto listed = list_design_anchors_owner(call);
  if (!listed) return listed;
  // With anchorIds ["a2"] and listed anchors a1 and a2, the answer is {"anchors": [a2]}.
  return select_anchors_by_id(*listed, call.params.at("anchorIds"));
}

// The bodies module families registered by name.
struct HostMethodRegistry {
  std::mutex mutex;
  // std::less<> allows find with a string_view, with no string built for each lookup.
  std::map<std::string, HostMethodHandler, std::less<>> handlers;
};

HostMethodRegistry& host_method_registry() {
  // A function-local static, built once on first use even when several threads reach it together.
  static HostMethodRegistry registry;
  return registry;
}

HostMethodHandler registered_handler(std::string_view method) {
  HostMethodRegistry& registry = host_method_registry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  const auto found = registry.handlers.find(method);
  // Answers a copy so the handler runs after the lock is released. An empty handler means the name
  // is not registered.
  return found != registry.handlers.end() ? found->second : HostMethodHandler();
}

core::Result<Json> registered_op(const HostCall& call) {
  const HostMethodHandler handler = registered_handler(call.method);
  // A table row whose handler is not registered answers not_available_yet instead of an
  // unknown-method error.
  if (!handler) return core::not_available_yet(call.method);
  // The handler receives the original payload, not the read params.
  return handler(call.db, call.method, call.payload);
}

// ---------------------------------------------------------------------------
// The method table

struct HostDbMethod {
  std::string_view name;
  std::string_view label;  // the name the parameter errors carry
  // Read in order by read_params; the first failing spec ends the read.
  std::span<const HostParam> params;
  Operation operation;
};

// An empty span, so rows using it read no parameters and their empty label never appears in an
// error.
constexpr std::span<const HostParam> kNoParams;

// Each pair of rows maps two names to one label and operation, so parameter errors from either
// name report the same label. find_method scans the rows in order and the first name match wins.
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
    {host_methods::kHostDbDesignCheckpointDeleteBySession, "host_db_design_checkpoint_delete_by_session",
     kSessionIdParams, delete_design_checkpoints_op},
    {host_methods::kHostDbDesignAnchorsList, "host_db_design_anchors_list", kAnchorListParams, list_design_anchors_op},
    {host_methods::kHostDbProductionGraphNode, "host_db_production_graph_node", kProductionNodeParams, registered_op},
    {host_methods::kChatHarnessRunResponse, "", kNoParams, registered_op},
    {host_methods::kChatHarnessCaptureProposals, "", kNoParams, registered_op},
    {host_methods::kChatHarnessRunSkillOutputGate, "", kNoParams, registered_op},
    {host_methods::kConsultLoopApplyTokenBudget, "", kNoParams, registered_op},
    {host_methods::kConsultLoopShouldDeferOptionalTool, "", kNoParams, registered_op},
    {host_methods::kConsultLoopResolveInputTokenBudget, "", kNoParams, registered_op},
    {host_methods::kProjectReadToolsExecuteManifestBatch, "", kNoParams, registered_op},
    {host_methods::kProjectReadToolsExecuteConsultAgentBatch, "", kNoParams, registered_op},
};

// A method registered under a name the table does not declare.
constexpr HostDbMethod kRegisteredOnly = {"", "", kNoParams, registered_op};

// Exact, case-sensitive, untrimmed: a name in another case or with blanks
// around it is unknown.
core::Result<const HostDbMethod*> find_method(std::string_view method) {
  // The table is checked before the registry, so a table name keeps its own parameter specs even
  // when a handler is registered for it.
  for (const HostDbMethod& row : kHostDbMethods) {
    if (row.name == method) return &row;
  }
  // Only tests registration. registered_op looks the name up again and answers not-available if
  // the handler was removed in between.
  if (registered_handler(method)) return &kRegisteredOnly;
  return core::fail("Unknown host_db method: " + std::string(method));
}

core::Result<Json> read_params(const HostDbMethod& row, const Json& payload) {
  // For a list request carrying only projectPath, the result is {"projectPath": ..., "limit":
  // 200}, and kind, status and chapterId stay absent.
  Json params = Json::object();
  for (const HostParam& param : row.params) {
    auto value = core::read_param(param.spec, payload);
    if (!value) return core::fail(core::param_required_text(row.label, param.spec.key));
    // The reader's value wins; the row's fallback is used only when the reader answers no value.
    std::optional<Json> held = *value ? std::move(*value) : fallback_value(param.fallback);
    if (held) params[std::string(param.spec.key)] = std::move(*held);
  }
  return params;
}

}  // namespace

// Runs the same lookup and parameter read as dispatch_host_db_request without opening a database.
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
  // The HostCall references `db`, `params` and `payload`, which all live until this returns.
  return (*row)->operation(HostCall{**db, method, *params, payload});
}

Json select_anchors_by_id(const Json& listed, const Json& anchor_ids) {
  // A missing, non-array or empty id list returns the listing unchanged, including any keys
  // besides "anchors".
  if (!anchor_ids.is_array() || anchor_ids.empty()) return listed;
  Json selected = Json::array();
  const Json* anchors = core::find_key(listed, "anchors");
  if (anchors && anchors->is_array()) {
    for (const Json& anchor : *anchors) {
      const auto id = core::string_at(anchor, "id");
      // Anchors without a string "id" are skipped. Ids are compared as JSON values, so an id list
      // entry matches only an equal string.
      if (id && std::find(anchor_ids.begin(), anchor_ids.end(), Json(*id)) != anchor_ids.end()) {
        selected.push_back(anchor);
      }
    }
  }
  // The answer carries only "anchors", so any other keys in the listing are dropped.
  return Json{{"anchors", std::move(selected)}};
}

// A non-empty handler replaces any earlier one under each name. An empty handler unregisters those
// names, and names that were never registered are ignored.
void register_host_methods(std::span<const std::string_view> names, HostMethodHandler handler) {
  HostMethodRegistry& registry = host_method_registry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  for (const std::string_view name : names) {
    if (handler) {
      registry.handlers.insert_or_assign(std::string(name), handler);
    } else if (const auto found = registry.handlers.find(name); found != registry.handlers.end()) {
      registry.handlers.erase(found);
    }
  }
}

void register_host_methods(std::initializer_list<std::string_view> names, HostMethodHandler handler) {
  // The span borrows the list's array, which lives for the length of this call.
  register_host_methods(std::span<const std::string_view>(names.begin(), names.size()), std::move(handler));
}

}  // namespace talmosk::runtime
