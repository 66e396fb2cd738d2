// The publication store: the three app.db tables a project's publication
// keeps (the latest admin hand-off, the target novel snapshot, and the
// studio-to-admin chapter mappings) and their JSON records.
//
// Records (keys exactly as written here):
//   hand-off   {importId, publicationId, novelId, status, createdChapterCount,
//               updatedChapterCount, skippedChapterCount, errors,
//               idempotencyKey, visibility, handoffAt, lastCheckedAt}
//   snapshot   {projectId, adminBaseUrl, novelId, fetchedAt, novel, chapters}
//   mapping    {studioChapterId, adminChapterId, novelId, source, confirmedAt,
//               snapshotFetchedAt} (+ "stale": true in a run's novel view)
//
// Stored JSON text that does not parse reads as [] (errors, chapters) or {}
// (novel); nothing stored makes a read fail. Every function takes the AppDb
// lock for its own statements and releases it before it returns (none may be
// called while the caller holds a DbLock); reads prepare through the
// connection's statement cache. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::db {

inline constexpr std::string_view kImportIdRequired = "importId is required.";

// The project's hand-off record, or none.
Result<std::optional<core::Json>> get_publication_handoff_row(AppDb& db, std::string_view project_id);

// Stores an admin import record as the project's one hand-off row, replacing
// every column of an earlier one, and answers the record as given. Strings
// are stored unchanged; a missing "status" or "visibility" is "draft", other
// missing texts "", counts that are not whole 64-bit JSON integers 0,
// "errors" (any value, null included) as its compact text or "[]", and a
// missing "lastCheckedAt" takes the hand-off time. A record without a string
// "importId" fails with kImportIdRequired and writes nothing.
Result<core::Json> upsert_publication_handoff(AppDb& db, std::string_view project_id, const core::Json& record);

// The project's target snapshot record, or none.
Result<std::optional<core::Json>> get_publication_target_snapshot_row(AppDb& db, std::string_view project_id);

// Stores the payload's "novel" ({} when absent) and "chapters" ([] when
// absent) as the project's one snapshot and answers the snapshot record made
// of the arguments, without reading the row back.
Result<core::Json> save_publication_target_snapshot(AppDb& db, std::string_view project_id,
                                                    std::string_view admin_base_url, std::string_view novel_id,
                                                    std::string_view fetched_at, const core::Json& payload);

// Every mapping of the project, all novels, by studio chapter id in byte order.
Result<core::Json> list_publication_chapter_mappings(AppDb& db, std::string_view project_id);

// Replaces the novel's mappings in one transaction: the novel's rows are
// deleted, then each input with non-blank trimmed studio and admin ids is
// written (a studio chapter mapped under another novel moves to this one; a
// later input for the same chapter wins) with "source" trimmed ("manual"
// when not a string) and the given times. The first failed statement rolls
// everything back and is the error. Answers the project's whole mapping list
// afterwards.
Result<core::Json> replace_publication_chapter_mappings(AppDb& db, std::string_view project_id,
                                                        std::string_view novel_id,
                                                        std::string_view snapshot_fetched_at,
                                                        const std::vector<core::Json>& mappings,
                                                        std::string_view confirmed_at);

// The mappings a publication run for the novel uses: those whose trimmed
// novel id is empty or equals the trimmed `novel_id`, in list order, each
// marked "stale": true when a snapshot is stored and the mapping was
// confirmed against another fetch. None for a blank or missing novel id, no
// mappings, or nothing kept.
Result<std::optional<core::Json>> find_novel_chapter_mappings(AppDb& db, std::string_view project_id,
                                                              const std::optional<std::string>& novel_id);

}  // namespace talmosk::db
