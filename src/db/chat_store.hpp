// The chat thread and message store: app.db's chat_threads and
// chat_messages tables, read and written as the JSON records the page sees.
//
// ChatThread: {id, projectId, title, projectType, pinnedChapterId (string or
// null), archived (bool), createdAt, updatedAt}. ChatMessage: {id, threadId,
// role, content, runId (string or null), contextManifest, harness (any JSON),
// createdAt}. Times are decimal Unix milliseconds, compared as text.
//
// A key written that is missing or of another JSON type takes its default:
// "" for ids and times, "New thread" for a title, "translation" for a project
// type, "user" for a role, NULL for the pinned chapter and the run id, 0 for
// archived, "{}" for a missing manifest or harness (a present one is stored
// as compact JSON, null as "null"). An unreadable stored manifest or harness
// reads back as {}.
//
// Every function takes the AppDb lock for its own statements only (none may
// be called while the caller holds a DbLock) and answers a poisoned lock with
// its text and any other failure with the database's own text. Any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::db {

inline constexpr std::string_view kNewThreadTitle = "New thread";
inline constexpr std::string_view kChatThreadNotFound = "Chat thread not found.";
inline constexpr std::string_view kChatThreadWrongProject = "Chat thread does not belong to this project.";

// The thread of that id, archived or not; "Query returned no rows" when none.
Result<core::Json> get_chat_thread(AppDb& db, std::string_view thread_id);

// The project's threads that are not archived, most recently updated first.
Result<std::vector<core::Json>> select_project_chat_threads(AppDb& db, std::string_view project_id);

// Stores the thread (defaults applied) and answers the object as given.
Result<core::Json> insert_chat_thread(AppDb& db, const core::Json& thread);

// The thread's newest `limit` messages, oldest first; messages stored in the
// same millisecond keep the order they were stored in. 0 gives none.
Result<std::vector<core::Json>> select_thread_messages(AppDb& db, std::string_view thread_id, std::uint64_t limit);

// Marks the thread archived at `now`; an unknown id changes nothing and
// succeeds.
Result<void> set_chat_thread_archived(AppDb& db, std::string_view thread_id, std::string_view now);

// Stores the message (defaults applied) and, when its threadId is a string,
// moves the thread's updatedAt to the message's createdAt under the same
// holding of the lock (no transaction: a failed second write leaves the
// message stored). Answers the object as given. A threadId that names no
// thread fails on the foreign key and stores nothing.
Result<core::Json> append_chat_message(AppDb& db, const core::Json& message);

// Sets the title and updatedAt, then answers the thread as read back; an
// unknown id fails in the read back ("Query returned no rows").
Result<core::Json> update_chat_thread_title(AppDb& db, std::string_view thread_id, std::string_view title,
                                            std::string_view now);

Result<std::int64_t> count_thread_messages_by_role(AppDb& db, std::string_view thread_id, std::string_view role);

// Succeeds when the thread exists, is not archived and belongs to the
// project (byte for byte); else kChatThreadNotFound or kChatThreadWrongProject.
Result<void> check_chat_thread_owner(AppDb& db, std::string_view thread_id, std::string_view project_id);

}  // namespace talmosk::db
