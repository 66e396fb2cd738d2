/*
 * Stores chat threads and their messages as JSON documents mapped onto the chat_threads and
 * chat_messages tables. Two column tables drive the column lists, placeholders, binding and row
 * mapping, so changing one changes its inserts and selects together. The SQL text is built once in
 * function-local statics and prepared with the connection's cache. Each public function runs its
 * statements inside one with_connection call. update_chat_thread_title reads the row back only
 * after its own lock is released, because the lock is not re-entrant.
 */
#include "db/chat_store.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "db/document_columns.hpp"
#include "db/sql_text.hpp"

namespace talmosk::db {
namespace {

// Column order is the order of every insert and select below.
constexpr std::array<DocumentColumn, 8> kChatThreadFields = {{
    {"id", "id", ColumnKind::Text, ""},
    {"projectId", "project_id", ColumnKind::Text, ""},
    {"title", "title", ColumnKind::Text, kNewThreadTitle},
    {"projectType", "project_type", ColumnKind::Text, "translation"},
    {"pinnedChapterId", "pinned_chapter_id", ColumnKind::NullableText, ""},
    {"archived", "archived", ColumnKind::Flag, ""},
    {"createdAt", "created_at", ColumnKind::Text, ""},
    {"updatedAt", "updated_at", ColumnKind::Text, ""},
}};

// Each entry pairs a document key with a column name, a kind and a value; the order must match
// between this table and every statement built from it.
constexpr std::array<DocumentColumn, 8> kChatMessageFields = {{
    {"id", "id", ColumnKind::Text, ""},
    {"threadId", "thread_id", ColumnKind::Text, ""},
    {"role", "role", ColumnKind::Text, "user"},
    {"content", "content", ColumnKind::Text, ""},
    {"runId", "run_id", ColumnKind::NullableText, ""},
    {"contextManifest", "context_manifest_json", ColumnKind::JsonText, "{}"},
    {"harness", "harness_json", ColumnKind::JsonText, "{}"},
    {"createdAt", "created_at", ColumnKind::Text, ""},
}};

const std::string& select_thread_sql() {
  // The static is built on first use, so the prepared-statement cache sees the same text on every
  // call.
  static const std::string sql = "SELECT " + column_list(kChatThreadFields) + " FROM chat_threads WHERE id = ?1";
  return sql;
}

const std::string& select_project_threads_sql() {
  static const std::string sql = "SELECT " + column_list(kChatThreadFields) +
                                 " FROM chat_threads WHERE project_id = ?1 AND archived = 0 ORDER BY updated_at DESC";
  return sql;
}

template <class Fields>
std::string insert_sql(std::string_view table, const Fields& fields) {
  // numbered_placeholders supplies one placeholder per field, in the same order as the column
  // list.
  return "INSERT INTO " + std::string(table) + " (" + column_list(fields) + ") VALUES (" +
         numbered_placeholders(fields.size()) + ")";
}

// The newest rows first by time and storage order, turned back to oldest
// first, so a long thread keeps its recent turns and same-millisecond
// messages stay in the order they were stored.
const std::string& select_messages_sql() {
  // The inner query keeps the newest ?2 rows, and the outer one puts them back in ascending order.
  // With messages m1, m2, m3 and a limit of 2, the inner query yields m3, m2 and the result is m2,
  // m3.
  static const std::string sql = [] {
    const std::string columns = column_list(kChatMessageFields);
    return "SELECT " + columns + " FROM (SELECT " + columns +
           ", rowid AS stored_order FROM chat_messages WHERE thread_id = ?1"
           " ORDER BY created_at DESC, rowid DESC LIMIT ?2) ORDER BY created_at ASC, stored_order ASC";
  }();
  return sql;
}

template <class Fields>
Result<void> insert_document(Connection& connection, std::string_view table, const Fields& fields,
                             const core::Json& document) {
  // Plain prepare, not prepare_cached, so the insert text is built and compiled on each call.
  auto statement = connection.prepare(insert_sql(table, fields));
  if (!statement) return core::fail(statement.error());
  // Binding already yields a Result<void>, so its failure is passed on as it is.
  if (auto bound = bind_document_columns(*statement, fields, document); !bound) return bound;
  if (auto executed = statement->execute(); !executed) return core::fail(executed.error());
  return {};
}

}  // namespace

Result<core::Json> get_chat_thread(AppDb& db, std::string_view thread_id) {
  return db.with_connection([&](Connection& connection) -> Result<core::Json> {
    auto statement = connection.prepare_cached(select_thread_sql());
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, thread_id); !bound) return core::fail(bound.error());
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    // An unknown id fails with kQueryReturnedNoRows; id is the lookup key, and only the first row
    // is mapped.
    if (!*stepped) return core::fail(std::string(kQueryReturnedNoRows));
    return map_document_row(*statement, kChatThreadFields);
  });
}

Result<std::vector<core::Json>> select_project_chat_threads(AppDb& db, std::string_view project_id) {
  return db.with_connection([&](Connection& connection) -> Result<std::vector<core::Json>> {
    auto statement = connection.prepare_cached(select_project_threads_sql());
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, project_id); !bound) return core::fail(bound.error());
    // Archived threads are left out, and the most recently updated thread comes first.
    return collect_document_rows(*statement, kChatThreadFields);
  });
}

Result<core::Json> insert_chat_thread(AppDb& db, const core::Json& thread) {
  auto stored = db.with_connection([&](Connection& connection) {
    return insert_document(connection, "chat_threads", kChatThreadFields, thread);
  });
  if (!stored) return core::fail(stored.error());
  // The caller's document is returned as it was passed in, not read back from the table.
  return thread;
}

Result<std::vector<core::Json>> select_thread_messages(AppDb& db, std::string_view thread_id, std::uint64_t limit) {
  return db.with_connection([&](Connection& connection) -> Result<std::vector<core::Json>> {
    auto statement = connection.prepare_cached(select_messages_sql());
    if (!statement) return core::fail(statement.error());
    // SQLite limits are signed; anything above the largest one means all.
    const auto bound_limit = static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX));
    if (auto bound = statement->bind_all(thread_id, bound_limit); !bound) return core::fail(bound.error());
    return collect_document_rows(*statement, kChatMessageFields);
  });
}

Result<void> set_chat_thread_archived(AppDb& db, std::string_view thread_id, std::string_view now) {
  return db.with_connection([&](Connection& connection) -> Result<void> {
    // An unknown id changes no row and still succeeds.
    auto changed = connection.execute("UPDATE chat_threads SET archived = 1, updated_at = ?1 WHERE id = ?2", now,
                                      thread_id);
    if (!changed) return core::fail(changed.error());
    return {};
  });
}

Result<core::Json> append_chat_message(AppDb& db, const core::Json& message) {
  auto stored = db.with_connection([&](Connection& connection) -> Result<void> {
    if (auto inserted = insert_document(connection, "chat_messages", kChatMessageFields, message); !inserted) {
      return inserted;
    }
    const auto thread_id = core::string_at(message, "threadId");
    // A message without threadId is stored but touches no thread.
    if (!thread_id) return {};
    // Bumping updated_at to the message's time, under the same lock as the insert, moves the
    // thread up in select_project_chat_threads. A missing createdAt sets it to "". Nothing runs
    // here if the insert failed.
    auto touched = connection.execute("UPDATE chat_threads SET updated_at = ?1 WHERE id = ?2",
                                      core::string_at(message, "createdAt").value_or(""), *thread_id);
    if (!touched) return core::fail(touched.error());
    return {};
  });
  if (!stored) return core::fail(stored.error());
  return message;
}

Result<core::Json> update_chat_thread_title(AppDb& db, std::string_view thread_id, std::string_view title,
                                            std::string_view now) {
  auto updated = db.with_connection([&](Connection& connection) -> Result<void> {
    auto changed =
        connection.execute("UPDATE chat_threads SET title = ?1, updated_at = ?2 WHERE id = ?3", title, now, thread_id);
    if (!changed) return core::fail(changed.error());
    return {};
  });
  if (!updated) return core::fail(updated.error());
  // The read-back takes a fresh lock, after the update's lock is released. An unknown id then
  // fails with kQueryReturnedNoRows.
  return get_chat_thread(db, thread_id);
}

Result<std::int64_t> count_thread_messages_by_role(AppDb& db, std::string_view thread_id, std::string_view role) {
  return db.with_connection([&](Connection& connection) -> Result<std::int64_t> {
    auto statement =
        connection.prepare_cached("SELECT COUNT(*) FROM chat_messages WHERE thread_id = ?1 AND role = ?2");
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind_all(thread_id, role); !bound) return core::fail(bound.error());
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    // COUNT(*) always yields one row, so this branch is reached only if stepping returns no row.
    if (!*stepped) return core::fail(std::string(kQueryReturnedNoRows));
    return statement->integer(0);
  });
}

Result<void> check_chat_thread_owner(AppDb& db, std::string_view thread_id, std::string_view project_id) {
  return db.with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare_cached("SELECT project_id FROM chat_threads WHERE id = ?1 AND archived = 0");
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, thread_id); !bound) return core::fail(bound.error());
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    // An archived thread is reported the same as a missing one.
    if (!*stepped) return core::fail(std::string(kChatThreadNotFound));
    auto owner = statement->text(0);
    if (!owner) return core::fail(owner.error());
    if (*owner != project_id) return core::fail(std::string(kChatThreadWrongProject));
    return {};
  });
}

}  // namespace talmosk::db
