// The one entry to the gold-sample warehouse: the worker's host requests
// whose method starts with "host_gold_sample_", chapter production's gold
// exemplar step and the three gold-sample commands all call
// dispatch_gold_sample_host_method.
//
// Methods (names compared exactly):
//   host_gold_sample_get                    {id} -> {record: record or null}
//   host_gold_sample_pick                   {id} -> {pick: {label, text, provenance} or null}
//   host_gold_sample_status                 -> {ready, schema, warehousePath, version?} or {ready: false, reason}
//   host_gold_sample_search                 search request -> {ok, rows, nextCursor?}
//   host_gold_sample_select_for_compile     selection request -> selection
//   host_gold_sample_select_for_remediation selection request -> selection with remediationFor
// Null stands both for an id no record has and for a record not curated.
//
// Each call opens the warehouse afresh (gold_sample_store.hpp), runs its
// method and closes it before it returns; nothing is kept between calls.
// Runs on the calling thread and blocks it while the database is read; calls
// on several threads may overlap.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::db {

// Answers one gold-sample method; `payload` is JSON null when a request had
// none. Errors: "Unknown host_gold_sample method: <name>", "<method>: id is
// required" (before the warehouse is opened), the warehouse's open error and
// the database's read errors, unchanged.
core::Result<core::Json> dispatch_gold_sample_host_method(std::string_view method, const core::Json& payload);

}  // namespace talmosk::db
