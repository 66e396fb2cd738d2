// The command bodies of the publication family: each function is the body of
// the command of the same name in shell/commands/commands.tsv, which reads the
// arguments and calls it. Bodies keep no state and may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::publication {

// {"ok": true, "destinations": [...]}: the built-in destinations that
// TAL_MOSK_PUBLISH_DESTINATIONS enables, always in catalog order. The
// variable is read on every call; unset, blank or only commas and white space
// enables all of them; otherwise its comma-separated, white-space-trimmed ids
// are compared exactly (case-sensitive) and unknown ids are dropped. Never
// fails.
core::Json list_publishing_destinations();

// {"configured": <whether the admin publication token can be read>,
// "success": true}. The token text itself is dropped at once and never
// leaves the body; a store failure counts as not configured. Never fails.
core::Json admin_publication_token_configured_command();

// {"success": true, "record": <the project's hand-off record, or null>}.
core::Result<core::Json> get_publication_handoff_status_command(db::AppDb& db, std::string_view project_path);

// {"success": true, "snapshot": <the target snapshot, or null>, "mappings":
// <every chapter mapping of the project>}.
core::Result<core::Json> get_publication_target_snapshot_command(db::AppDb& db, std::string_view project_path);

// Replaces the novel's chapter mappings, confirmed now, and answers
// {"success": true, "mappings": <the project's whole list>}.
core::Result<core::Json> save_publication_chapter_mappings_command(db::AppDb& db, std::string_view project_path,
                                                                   std::string_view novel_id,
                                                                   std::string_view snapshot_fetched_at,
                                                                   const std::vector<core::Json>& mappings);

// {"success": true, "rows", "warnings"}: the alignment of the two lists
// (publication/alignment.hpp). The two ids travel along and change nothing.
core::Result<core::Json> compute_publication_chapter_alignment_command(
    std::vector<core::Json> studio_chapters, std::vector<core::Json> admin_chapters,
    const std::optional<std::string>& target_novel_id, const std::optional<std::string>& studio_project_id);

}  // namespace talmosk::publication
