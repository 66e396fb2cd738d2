#include "review_issues/harness_review_sync.hpp"

#include <utility>

#include "db/pending_proposal_queries.hpp"

namespace talmosk::review_issues {

bool is_usable_harness_debug(const core::Json& record) {
  if (!record.is_object()) return false;
  if (record.contains("segmentMerge")) return false;
  if (record.contains("outputHarness")) return true;
  const core::Json* revision = core::find_key(record, "revision");
  return revision != nullptr && revision->is_object() && revision->contains("outputHarness");
}

core::Result<std::optional<StoredHarnessDebug>> load_pending_proposal_harness_debug(db::AppDb& db,
                                                                                   std::string_view project_id,
                                                                                   std::string_view chapter_id) {
  auto listed = db::list_pending_proposals(db, {.project_id = std::string(project_id),
                                                .kind = std::string("chapter"),
                                                .chapter_id = std::string(chapter_id),
                                                .limit = 1});
  if (!listed) return core::fail(listed.error());
  for (const core::Json& record : *listed) {
    const auto id = core::string_at(record, "id");
    if (!id) continue;
    const core::Json* payload = core::find_key(record, "payload");
    const core::Json* debug = payload ? core::find_key(*payload, "harnessDebug") : nullptr;
    if (debug != nullptr && is_usable_harness_debug(*debug)) {
      return std::optional<StoredHarnessDebug>(StoredHarnessDebug{*id, *debug});
    }
  }
  return std::optional<StoredHarnessDebug>();
}

}  // namespace talmosk::review_issues
