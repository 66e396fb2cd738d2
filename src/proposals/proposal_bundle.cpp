/*
 * Exports a project's waiting pending proposals into one bundle file and imports that file back
 * into the store. Export lists the waiting records, strips the keys the store adds, sorts them by
 * creation time and id, and writes the file atomically with a backup. Import reads and validates
 * the file with read_bundle. It then plans each record with plan_import, which fixes the record's
 * id and checks whether the store already holds it. Unless the run is dry, it saves the planned
 * records, and it counts the actions into the reply. Both directions begin by reading the
 * project's id from its manifest.
 */
#include "proposals/proposal_bundle.hpp"

#include <algorithm>
#include <vector>

#include "core/derived_ids.hpp"
#include "proposals/proposal_store_client.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "db/project_manifest.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_host/guard/path_guard.hpp"
#include "project_host/files/project_writes.hpp"

namespace talmosk::proposals {

using backend_worker::MethodCall;
namespace {

using core::Json;

// Keys a record read back from the store carries but a saved record must not.
constexpr std::string_view kDerivedKeys[] = {"storageRef", "proposalSaveRetried"};

// Used on export and again on import, so a bundle carries none of these keys and a saved row does
// not inherit them from a hand-edited bundle.
Json without_derived_keys(Json record) {
  for (const std::string_view key : kDerivedKeys) record.erase(std::string(key));
  return record;
}

// Oldest first, so a bundle of the same rows is the same file.
void sort_for_bundle(std::vector<Json>& records) {
  std::sort(records.begin(), records.end(), [](const Json& a, const Json& b) {
    const auto key = [](const Json& record) {
      // Ties on createdAt fall back to the id. A record missing either member sorts it as "", so
      // such records come first.
      return std::pair(core::string_at(record, "createdAt").value_or(""), core::string_at(record, "id").value_or(""));
    };
    return key(a) < key(b);
  });
}

struct Bundle {
  std::string project_id;
  Json proposals;
};

core::Result<std::optional<Bundle>> read_bundle(const std::string& project_path) {
  // The guarded path is resolved first only to learn whether the file exists. A missing file is
  // not an error: it comes back as no bundle, which import answers with found false.
  auto path = project_host::resolve_project_path_or_text(project_path, kProposalBundleRelativePath);
  if (!path) return core::fail(path.error());
  if (!core::is_regular_file_path(*path)) return std::optional<Bundle>();
  auto text = project_host::resolve_project_path_text(project_path, kProposalBundleRelativePath);
  if (!text) return core::fail(project_host::display_project_path_error(text.error()));
  auto parsed = project_host::parse_project_json_text(kProposalBundleRelativePath, *text);
  if (!parsed) return core::fail(parsed.error());
  // A missing schema compares unequal as well, so it is refused just like a wrong one.
  if (core::string_at(*parsed, "schema") != kProposalBundleSchema) {
    return core::fail("Unsupported pending-proposals bundle schema.");
  }
  const Json* proposals = core::find_key(*parsed, "proposals");
  if (proposals == nullptr || !proposals->is_array()) {
    return core::fail("Pending-proposals bundle has no proposals list.");
  }
  // A bundle without projectId keeps "" as its source id, which differs from any non-empty project
  // id, so its records get derived ids.
  return std::optional<Bundle>(Bundle{core::string_at(*parsed, "projectId").value_or(""), *proposals});
}

// What importing one bundle record comes to; `record` is set when it is to be saved.
struct ImportItem {
  Json item;
  std::optional<Json> record;
};

core::Result<ImportItem> plan_import(MethodCall& call, const Json& proposal, std::size_t index,
                                     const std::string& project_id, bool same_project) {
  const auto source_id = core::string_at(proposal, "id");
  // A blank id is this record's fault alone: asking the store about it would
  // be refused and end the whole import, so the other records would never
  // come in (the front end imports on every open and ignores the failure).
  if (!proposal.is_object() || !source_id || core::is_blank(*source_id)) {
    return ImportItem{{{"index", index}, {"id", nullptr}, {"sourceId", nullptr}, {"action", "failed"},
                       {"error", "A bundle proposal needs a text id."}},
                      std::nullopt};
  }
  // In the same project the bundle's id is kept, so a re-import finds the same rows. Otherwise the
  // id is seeded from "bundle-import", the importing project's id and the source id, joined by
  // newlines. For example, source id "p1" imported into project B gets the same derived id every
  // time, so a second import finds it as already_present.
  const std::string id = same_project ? *source_id : core::id_from_seed("bundle-import\n" + project_id + "\n" + *source_id);
  ImportItem planned{{{"index", index}, {"id", id}, {"sourceId", *source_id}, {"action", "import"}}, std::nullopt};
  // A store error here ends the whole import, unlike a bad record, which fails only itself.
  auto stored = find_stored_proposal(call, id);
  if (!stored) return core::fail(stored.error());
  if (*stored) {
    planned.item["action"] = "already_present";
    return planned;
  }
  // The saved record is the bundle's record with its id and projectId replaced; every other member
  // comes in as it was exported.
  Json record = without_derived_keys(proposal);
  record["id"] = id;
  record["projectId"] = project_id;
  planned.record = std::move(record);
  return planned;
}

std::size_t count_action(const Json& items, std::string_view action) {
  return static_cast<std::size_t>(
      std::count_if(items.begin(), items.end(), [&](const Json& item) { return item["action"] == action; }));
}

}  // namespace

core::Result<Json> export_proposal_bundle(MethodCall& call, const std::string& project_path) {
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  // The store may cut the list short. The flag travels to the reply as truncated, while the file
  // simply holds what was listed.
  auto waiting = list_waiting_proposals(call, project_path);
  if (!waiting) return core::fail(waiting.error());
  std::vector<Json> records;
  // Records are moved out of the listing, which is not used again.
  for (Json& record : waiting->records) records.push_back(without_derived_keys(std::move(record)));
  sort_for_bundle(records);
  const Json bundle = {{"schema", kProposalBundleSchema},
                       {"projectId", *project_id},
                       {"exportedAt", core::get_unix_time_ms()},
                       {"proposals", records}};
  auto written = project_host::write_project_file_atomic(project_path, kProposalBundleRelativePath,
                                                         core::to_pretty_json(bundle), /*force_backup=*/true);
  if (!written) return core::fail(project_host::display_project_path_error(written.error()));
  return Json{{"ok", true},
              {"relativePath", kProposalBundleRelativePath},
              {"projectId", *project_id},
              {"exported", records.size()},
              {"truncated", waiting->truncated}};
}

core::Result<Json> import_proposal_bundle(MethodCall& call, const std::string& project_path, bool dry_run) {
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  auto bundle = read_bundle(project_path);
  if (!bundle) return core::fail(bundle.error());
  Json reply = {{"ok", true},        {"dryRun", dry_run},    {"found", bundle->has_value()},
                {"relativePath", kProposalBundleRelativePath}, {"projectId", *project_id},
                {"sourceProjectId", nullptr}, {"imported", 0}, {"alreadyPresent", 0}, {"failed", 0},
                {"items", Json::array()}};
  // With no bundle, the reply keeps its zero counts, an empty items list and a null
  // sourceProjectId.
  if (!*bundle) return reply;
  const bool same_project = (*bundle)->project_id == *project_id;
  Json items = Json::array();
  for (std::size_t index = 0; index < (*bundle)->proposals.size(); ++index) {
    // Records are planned and saved one at a time, in bundle order, so the index in each item is
    // the record's position in the file.
    auto planned = plan_import(call, (*bundle)->proposals[index], index, *project_id, same_project);
    if (!planned) return core::fail(planned.error());
    // A dry run leaves a planned item at "import" and saves nothing.
    if (planned->record && !dry_run) {
      auto saved = save_proposal(call, *planned->record);
      // A store refusal marks only this item failed; the loop goes on with the next record.
      planned->item["action"] = saved ? "imported" : "failed";
      if (!saved) planned->item["error"] = saved.error();
    }
    items.push_back(std::move(planned->item));
  }
  const std::size_t failed = count_action(items, "failed");
  // Blank-id records and store refusals both make ok false.
  reply["ok"] = failed == 0;
  reply["sourceProjectId"] = (*bundle)->project_id;
  // A dry run counts the planned "import" items, and a real run counts "imported". For example,
  // three new records give imported 3 either way.
  reply["imported"] = count_action(items, dry_run ? "import" : "imported");
  reply["alreadyPresent"] = count_action(items, "already_present");
  reply["failed"] = failed;
  reply["items"] = std::move(items);
  return reply;
}

}  // namespace talmosk::proposals
