/*
 * Renames a thread from its first user message: it reads the thread and leaves it alone unless its
 * title is still the placeholder, counts the thread's user messages, then derives a title from the
 * stored text and writes it with the current time. Each early exit answers an empty optional; each
 * database failure answers its error.
 */
#include "chat/first_message_title.hpp"

#include <string>

#include "chat/thread_title.hpp"
#include "core/clock.hpp"
#include "core/unicode.hpp"
#include "db/chat_store.hpp"

namespace talmosk::chat {

core::Result<std::optional<core::Json>> title_thread_from_first_message(db::AppDb& db, std::string_view thread_id,
                                                                         std::string_view stored_text,
                                                                         std::optional<std::string_view> template_id) {
  auto thread = db::get_chat_thread(db, thread_id);
  if (!thread) return core::fail(thread.error());
  // A thread row without a title is treated as still carrying the placeholder, so it can be
  // renamed.
  const std::string title = core::string_at(*thread, "title").value_or(std::string(db::kNewThreadTitle));
  if (title != db::kNewThreadTitle) return std::optional<core::Json>();
  auto user_messages = db::count_thread_messages_by_role(db, thread_id, "user");
  if (!user_messages) return core::fail(user_messages.error());
  // The count includes the message just stored, so this has to run after that append; a second
  // message gives 2 and the title stays.
  if (*user_messages != 1) return std::optional<core::Json>();
  const core::Json derived = derive_thread_title(stored_text, template_id);
  // The derived title is trimmed before the checks, so a derived "  Plot notes " is written as
  // "Plot notes", and one made only of spaces counts as empty.
  const std::string derived_title(core::trim_white_space(core::string_at(derived, "title").value_or("")));
  if (derived_title.empty() || derived_title == db::kNewThreadTitle) return std::optional<core::Json>();
  auto renamed = db::update_chat_thread_title(db, thread_id, derived_title, core::get_unix_time_ms());
  if (!renamed) return core::fail(renamed.error());
  return std::optional<core::Json>(std::move(*renamed));
}

}  // namespace talmosk::chat
