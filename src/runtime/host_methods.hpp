// The host-method dispatcher: answers the back-end worker's callbacks (every
// host request whose method does not start with "host_gold_sample_").
//
// Each request gets a database connection of its own, opened with
// open_app_db() before the method name is even looked at (an open failure is
// the answer for every method) and closed on every path; the application's
// shared AppDb handle is never touched. The method is selected by its exact
// name from one table, its parameters are read in the table's order, and the
// operation of the owning store is called. The production graph step is run
// by the runner the production graph installs; until it does, that method
// answers "<method> is not available yet.".
//
// Three method families belong to module families above this layer (chat
// harness, consult-loop budget, project read tools). Each family registers its
// receiver at start-up; a forwarded method passes its payload unchanged.
//
// Thread-safety: dispatch keeps no state between requests and may run on
// several threads at once (one per worker exchange). The forwarder hooks are
// guarded by a lock; a hook runs outside it and must be thread-safe itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::runtime {

// Answers one host request. `payload` is JSON null when the request had none;
// a payload that is not an object has no parameters. Errors are the exact
// texts the worker is shown ("<method>: <parameter> is required",
// "Unknown host_db method: <name as received>", the open error, or the
// owner's own error).
core::Result<core::Json> dispatch_host_db_request(std::string_view method, const core::Json& payload);

// The parameter-reading half of dispatch, without a database: the parameters
// of `method` read from `payload` in table order, as the owner operation gets
// them. The answer is an object keyed by parameter name: required texts
// trimmed; required values as given (null included); `kind`, `status`,
// `chapterId` and `now` untrimmed strings (`now` defaults to the current Unix
// time in ms, read here); `limit` a non-negative integer or 200; `anchorIds`
// an array of trimmed non-blank ids; `reproposePass` a boolean. Forwarded
// methods read nothing here and answer an empty object. Fails with the first
// missing parameter's text, or the unknown-method text.
core::Result<core::Json> read_host_db_params(std::string_view method, const core::Json& payload);

// The id filter of the anchor listing: `listed` is the listing's answer
// (`anchors` holds the anchors). With no ids it is answered unchanged;
// otherwise the answer is {"anchors": [...]} with the listed anchors whose
// string `id` equals one of `anchor_ids` exactly, in listed order. An absent
// or non-array `anchors` counts as empty.
core::Json select_anchors_by_id(const core::Json& listed, const core::Json& anchor_ids);

// Runs one production graph node for the worker: the request's own database
// connection and its payload unchanged.
using ProductionNodeRunner = std::function<core::Result<core::Json>(db::AppDb& db, const core::Json& payload)>;

// Installs the runner of host_db_production_graph_node; an empty function
// restores "<method> is not available yet.". Called once at start-up.
void set_production_graph_node_runner(ProductionNodeRunner runner);

// The families whose host methods are forwarded whole to a higher layer.
enum class HostForwardFamily : std::uint8_t {
  ChatHarness,        // chat_harness_run_response, _capture_proposals, _run_skill_output_gate
  ConsultLoopBudget,  // consult_loop_apply_token_budget, _should_defer_optional_tool, _resolve_input_token_budget
  ProjectReadTools,   // project_read_tools_execute_manifest_batch, _execute_consult_agent_batch
};

// A receiver of forwarded host requests: the method name exactly as received
// (only names of its own family) and the payload unchanged (null when absent).
using HostMethodForwarder = std::function<core::Result<core::Json>(std::string_view method, const core::Json& payload)>;

// Installs the receiver of one family; an empty function restores the default,
// which answers "<method> is not available yet.". Meant to be called once at
// start-up by the layer that owns the family; safe against concurrent dispatch.
void set_host_method_forwarder(HostForwardFamily family, HostMethodForwarder forwarder);

}  // namespace talmosk::runtime
