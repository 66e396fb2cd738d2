// The read-only documents a chat turn sends beside the user's message: the
// project file index (which well-known files exist, their sizes and times,
// and a summary of the chapter store; never contents), the project's
// operational context (database rows), and the default turn hints naming the
// chapters the user picked.
//
// None of them fails: what cannot be read is left out or read as empty. The
// file index reads metadata directly and the chapter index through the
// project read cache; the database reads take the AppDb lock one statement
// at a time. Call from a task thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/app_db.hpp"

namespace talmosk::chat {

// {projectPath, fileIndex: {entries: [{path, present, byteLen, mtimeMs}],
// chapters: {format "v2", count, chapterIds} | {format "v1", byteLen} |
// {format "none", count 0}}}.
core::Json read_chat_project_files(std::string_view project_path);

// The project file index a chat turn carries: read_chat_project_files, except
// that a split store's summary is {format "v2", count} with the number of
// chapters in the shared chapter catalogue and no id list. Nothing in a turn
// reads the ids, and the turn's consult state, written and read at every
// step, would carry the whole book's index with it.
core::Json read_chat_turn_files(std::string_view project_path);

// {reviewIssues, runTraces, worldExtractionProposals, queueJobs}.
core::Json collect_chat_operational_context(db::AppDb& db, std::string_view project_id);

// The string `id` of each object element, in order.
std::vector<std::string> collect_chapter_index_ids(const core::Json& elements);

}  // namespace talmosk::chat
