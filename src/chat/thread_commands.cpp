/*
 * Runs the chat thread commands against the app database: listing, creating, renaming and
 * archiving a project's threads, listing a thread's messages, and recording a finished
 * module-helper turn. Each command calls db::chat_store functions and passes any failed Result on
 * through core::fail with the same error. A command that succeeds wraps its rows in a JSON object
 * with "success" true. The message listing and the turn recorder first check that the thread
 * belongs to the given project. The turn recorder stores the user message, lets
 * title_thread_from_first_message retitle the thread, and then stores the assistant message, in
 * that order.
 */
#include <string>
#include <utility>

#include "chat/chat_ids.hpp"
#include "chat/commands.hpp"
#include "chat/first_message_title.hpp"
#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "db/chat_store.hpp"

namespace talmosk::chat {
namespace {

// Moves each row into a JSON array in the order given; an empty vector gives an empty array, not
// null.
core::Json json_list(std::vector<core::Json> rows) {
  core::Json list = core::Json::array();
  for (core::Json& row : rows) list.push_back(std::move(row));
  return list;
}

// The harness record of a reply that passed no checks of its own.
core::Json clean_harness_record() {
  return core::Json{{"ok", true}, {"issues", core::Json::array()}, {"warnings", core::Json::array()}};
}

}  // namespace

core::Result<core::Json> list_chat_threads(db::AppDb& db, std::string_view project_id) {
  auto threads = db::select_project_chat_threads(db, project_id);
  if (!threads) return core::fail(threads.error());
  // The threads keep the order that select_project_chat_threads returned.
  return core::Json{{"success", true}, {"threads", json_list(std::move(*threads))}};
}

core::Result<core::Json> create_chat_thread(db::AppDb& db, std::string_view project_id, std::string_view project_type,
                                            const std::optional<std::string>& title,
                                            const std::optional<std::string>& pinned_chapter_id) {
  // One timestamp is read once, so a new thread's createdAt and updatedAt are equal.
  const std::string now = core::get_unix_time_ms();
  // A missing title falls back to db::kNewThreadTitle, the same text the title generator returns
  // when it finds nothing usable; an absent pinned chapter becomes JSON null through text_or_null.
  core::Json thread{{"id", make_timestamped_id("chat-thread")},
                    {"projectId", std::string(project_id)},
                    {"title", title.value_or(std::string(db::kNewThreadTitle))},
                    {"projectType", std::string(project_type)},
                    {"pinnedChapterId", core::text_or_null(pinned_chapter_id)},
                    {"archived", false},
                    {"createdAt", now},
                    {"updatedAt", now}};
  auto stored = db::insert_chat_thread(db, thread);
  if (!stored) return core::fail(stored.error());
  // The answer carries the row that insert_chat_thread returned, not the object built above.
  return core::Json{{"success", true}, {"thread", std::move(*stored)}};
}

core::Result<core::Json> rename_chat_thread(db::AppDb& db, std::string_view thread_id, std::string_view title) {
  auto thread = db::update_chat_thread_title(db, thread_id, title, core::get_unix_time_ms());
  if (!thread) return core::fail(thread.error());
  return core::Json{{"success", true}, {"thread", std::move(*thread)}};
}

core::Result<core::Json> archive_chat_thread(db::AppDb& db, std::string_view thread_id) {
  // Only a failure matters here; the value of set_chat_thread_archived is dropped and the answer
  // holds no thread.
  if (auto archived = db::set_chat_thread_archived(db, thread_id, core::get_unix_time_ms()); !archived) {
    return core::fail(archived.error());
  }
  return core::Json{{"success", true}};
}

core::Result<core::Json> list_chat_messages(db::AppDb& db, std::string_view thread_id, std::string_view project_id,
                                            std::optional<std::uint64_t> limit) {
  // Ownership is checked before anything is read, so a thread id from another project fails with
  // the owner check's error.
  if (auto owned = db::check_chat_thread_owner(db, thread_id, project_id); !owned) return core::fail(owned.error());
  // With no limit given, at most kChatHistoryLimit messages are read.
  auto messages = db::select_thread_messages(db, thread_id, limit.value_or(kChatHistoryLimit));
  if (!messages) return core::fail(messages.error());
  return core::Json{{"success", true}, {"messages", json_list(std::move(*messages))}};
}

core::Result<core::Json> chat_record_module_helper_turn_command(
    db::AppDb& db, std::string_view /*project_path*/, std::string_view project_id, std::string_view thread_id,
    std::string_view user_content, std::string_view assistant_content,
    const std::optional<std::vector<std::string>>& /*context_chapter_ids*/) {
  if (auto owned = db::check_chat_thread_owner(db, thread_id, project_id); !owned) return core::fail(owned.error());
  // Both texts are trimmed before the empty check, so input that is only white space fails. The
  // trimmed text is what gets stored and what titles the thread.
  const std::string user_text(core::trim_white_space(user_content));
  if (user_text.empty()) return core::fail("User message is empty.");
  const std::string assistant_text(core::trim_white_space(assistant_content));
  // Both contents are validated before anything is written, so an empty reply never leaves a user
  // message stored without its answer.
  if (assistant_text.empty()) return core::fail("Assistant message is empty.");

  const core::Json user_message{{"id", make_timestamped_id("chat-msg")},
                                {"threadId", std::string(thread_id)},
                                {"role", "user"},
                                {"content", user_text},
                                {"createdAt", core::get_unix_time_ms()}};
  // A failure here writes nothing. A failure in titling or in the assistant append after this
  // point leaves the user message stored.
  if (auto stored = db::append_chat_message(db, user_message); !stored) return core::fail(stored.error());
  // The result holds an optional thread. Only when a thread comes back does the answer below carry
  // it.
  auto titled = title_thread_from_first_message(db, thread_id, user_text, std::nullopt);
  if (!titled) return core::fail(titled.error());
  const core::Json assistant_message{{"id", make_timestamped_id("chat-msg")},
                                     {"threadId", std::string(thread_id)},
                                     {"role", "assistant"},
                                     {"content", assistant_text},
                                     {"harness", clean_harness_record()},
                                     {"createdAt", core::get_unix_time_ms()}};
  if (auto stored = db::append_chat_message(db, assistant_message); !stored) return core::fail(stored.error());
  core::Json answer{{"success", true}};
  // Without a retitled thread, the answer is only {"success": true}.
  if (*titled) answer["thread"] = std::move(**titled);
  return answer;
}

}  // namespace talmosk::chat
