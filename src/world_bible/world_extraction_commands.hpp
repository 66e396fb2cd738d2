// Filling the queue of world extraction proposals from chapter text: one
// chapter, or a list of chapters in one invocation. Each chapter's request
// goes to the extraction pass; every proposal of the invocation is stored
// once, at its end (store_new_world_extraction_proposals), so a command that
// fails before that has stored nothing. The answers the pass keeps are
// dropped by the pass once it has read them (extraction_answer_keep.hpp), so
// a chapter that failed asks the model again on its next run.
//
// A pass result whose `ok` is false with an `error` fails its chapter (the
// single chapter fails with that text, the batch records the chapter in
// `perChapter` and `chapterErrors` and goes on). One whose `ok` is false
// without an `error` but with its `proposals` ran and left some rows blocked:
// every row is stored, the blocked ones with their reasons, and
// `blockedCount` (per chapter and in all) says how many. The chapters of a
// batch run one after another. Blocking; call from a command's task thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "world_bible/world_command_support.hpp"

namespace talmosk::world_bible {

// The failure text of a pass result whose `ok` is the boolean false: its
// `error` when a string (even ""); none when it carries a `proposals` array
// (rows left blocked are no failure of the chapter); else `fallback`
// followed by the blocked findings of its `harness`, when it has some. None
// when `ok` is not false.
std::optional<std::string> envelope_failure_message(const core::Json& result, std::string_view fallback);

// The result without `proposals` and with `insertedCount`, `proposalIds` and
// `skippedDuplicates`; a value that is not an object comes back unchanged.
core::Json attach_store_outcome(core::Json result, const std::vector<std::string>& ids, std::uint64_t skipped);

// {success, result}: the pass result with the store's outcome and its
// `blockedCount`. `extract_pass` stands for run_world_extract_pass.
core::Result<core::Json> extract_world_proposals_for_chapter_with(
    db::AppDb& db, std::string_view project_id, std::string_view project_path, std::string_view chapter_id,
    std::string_view chapter_title, std::string_view source_text, const std::optional<std::string>& translated_text,
    const core::Json& settings, const WorldPass& extract_pass);

// {success, result: {ok, runId "world-batch-<ms>", perChapter, skippedExisting,
// skippedGeneric, warnedGeneric, blockedCount, jsonSalvaged, chapterErrors,
// insertedCount, proposalIds, skippedDuplicates}}; every object proposal
// carries the batch's run id. The switch is asked before each chapter: off fails the whole
// command and stores nothing.
core::Result<core::Json> extract_world_proposals_for_chapters_with(db::AppDb& db, std::string_view project_id,
                                                                   std::string_view project_path,
                                                                   const std::vector<core::Json>& chapters,
                                                                   const core::Json& settings,
                                                                   const WorldPass& extract_pass);

}  // namespace talmosk::world_bible
