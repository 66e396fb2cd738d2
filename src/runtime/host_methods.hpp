// The host-method dispatcher: answers the back-end worker's callbacks (every
// host request whose method does not start with "host_gold_sample_").
//
// Each request gets a database connection of its own, opened with
// open_app_db() before the method name is even looked at (an open failure is
// the answer for every method) and closed on every path; the application's
// shared AppDb handle is never touched. The method is selected by its exact
// name from one table, its parameters are read in the table's order, and the
// operation of the owning store is called. Parameters are read by the one
// parameter reader (core/param_reader.hpp) from the table's rows.
//
// The methods of module families above this layer (the production graph
// step, chat harness, consult-loop budget, project read tools) are declared
// here by name (runtime/method_names.hpp) and their bodies registered by
// name at start-up: each family calls register_host_methods once with its
// names and its handler. Until it does, such a method answers "<method> is
// not available yet."; a registered method gets the payload unchanged.
//
// Thread-safety: dispatch keeps no state between requests and may run on
// several threads at once (one per worker exchange). The registry is guarded
// by a lock; a handler runs outside it and must be thread-safe itself.
#pragma once

#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "runtime/method_names.hpp"  // the declared names, for the families that register under them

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

// The body of registered host methods: the request's own database
// connection, the method name exactly as received and the payload unchanged
// (null when the request had none).
using HostMethodHandler =
    std::function<core::Result<core::Json>(db::AppDb& db, std::string_view method, const core::Json& payload)>;

// Registers `handler` as the body of every method in `names`, replacing what
// was registered under them; an empty handler restores "<method> is not
// available yet.". A name the dispatcher's table does not declare becomes a
// method without parameters. Meant to be called once per family at start-up
// (and by tests); safe against concurrent dispatch.
void register_host_methods(std::span<const std::string_view> names, HostMethodHandler handler);
void register_host_methods(std::initializer_list<std::string_view> names, HostMethodHandler handler);

}  // namespace talmosk::runtime
