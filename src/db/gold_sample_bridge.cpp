/*
 * Routes each gold-sample method name to its handler and turns its result into a JSON reply. Every
 * handler opens the warehouse store afresh and drops it on return. Get and pick share one lookup
 * by trimmed id, while the two select methods share one listing of curated records that hands off
 * to a selection function. Status alone never fails: an open error becomes part of its reply.
 */
#include "db/gold_sample_bridge.hpp"

#include <optional>
#include <string>

#include "core/files.hpp"
#include "db/gold_sample_selection.hpp"
#include "db/gold_sample_store.hpp"

namespace talmosk::db {

using core::Json;

namespace {

using GoldListAnswer = Json (*)(const std::vector<GoldSampleRecord>&, const Json&);

// The id is trimmed first, so an id of only spaces fails as required, before the store is opened.
// An id with no record gives an empty optional, not an error.
core::Result<std::optional<GoldSampleRecord>> gold_record_by_request_id(std::string_view method, const Json& payload) {
  const std::string id = core::trimmed_string_at(payload, "id");
  if (id.empty()) return core::fail(std::string(method) + ": id is required");
  auto store = open_gold_sample_store();
  if (!store) return core::fail(store.error());
  return get_gold_sample_record(*store, id);
}

core::Result<Json> gold_sample_get(std::string_view method, const Json& payload) {
  auto record = gold_record_by_request_id(method, payload);
  if (!record) return core::fail(record.error());
  return Json{{"record", *record ? gold_sample_record_json(**record) : Json(nullptr)}};
}

core::Result<Json> gold_sample_pick(std::string_view method, const Json& payload) {
  auto record = gold_record_by_request_id(method, payload);
  if (!record) return core::fail(record.error());
  // A missing record answers {pick: null} rather than failing.
  if (!*record) return Json{{"pick", nullptr}};
  const GoldSampleRecord& found = **record;
  return Json{{"pick",
               {{"label", found.label},
                {"text", found.text},
                {"provenance",
                 {{"recordId", found.id},
                  {"refId", found.ref_id},
                  {"rowRef", found.row_ref},
                  {"licenseNote", found.license_note}}}}}};
}

// Returns plain JSON: an unopened store reads {ready: false, reason}.
Json gold_sample_status() {
  auto store = open_gold_sample_store();
  if (!store) return Json{{"ready", false}, {"reason", store.error()}};
  Json reply{{"ready", true},
             {"schema", read_gold_sample_schema_version(*store)},
             {"warehousePath", core::path_text(store->path)}};
  // The manifest version is looked for first in the database file's own folder, then in the folder
  // named by the environment. When neither has it, the reply has no version key.
  auto version = read_warehouse_manifest_version(store->path.parent_path());
  if (!version) {
    if (auto folder = gold_sample_env_value(kGoldSampleWarehouseDirEnv)) {
      version = read_warehouse_manifest_version(std::filesystem::path(*folder));
    }
  }
  if (version) reply["version"] = *version;
  return reply;
}

core::Result<Json> gold_sample_over_list(const Json& payload, GoldListAnswer answer) {
  auto store = open_gold_sample_store();
  if (!store) return core::fail(store.error());
  // A blank or missing pairId passes no pair to the list, rather than an empty one.
  const std::string pair = core::trimmed_string_at(payload, "pairId");
  auto records = list_curated_gold_samples(*store, pair.empty() ? std::nullopt : std::optional<std::string_view>(pair));
  if (!records) return core::fail(records.error());
  return answer(*records, payload);
}

}  // namespace

// Names are compared exactly; an unmatched name fails with the unknown-method error.
core::Result<Json> dispatch_gold_sample_host_method(std::string_view method, const Json& payload) {
  if (method == "host_gold_sample_get") return gold_sample_get(method, payload);
  if (method == "host_gold_sample_pick") return gold_sample_pick(method, payload);
  if (method == "host_gold_sample_status") return gold_sample_status();
  if (method == "host_gold_sample_search") {
    auto store = open_gold_sample_store();
    if (!store) return core::fail(store.error());
    // Search takes the whole payload as its request, unchecked here.
    return search_gold_samples(*store, payload);
  }
  if (method == "host_gold_sample_select_for_compile") {
    return gold_sample_over_list(payload, select_gold_samples_for_compile);
  }
  if (method == "host_gold_sample_select_for_remediation") {
    return gold_sample_over_list(payload, select_gold_samples_for_remediation);
  }
  return core::fail("Unknown host_gold_sample method: " + std::string(method));
}

}  // namespace talmosk::db
