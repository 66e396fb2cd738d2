// The title step of a turn that has just stored a user message: a thread
// still called exactly "New thread" whose user messages now number exactly
// one takes the title derived from that message (unless the derived title is
// empty or "New thread" itself). Not atomic: two turns storing the first
// message of one thread at once both count two and leave the title alone.
#pragma once

#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::chat {

// The thread as renamed, nothing when the step changed nothing, or a
// database error text.
core::Result<std::optional<core::Json>> title_thread_from_first_message(db::AppDb& db, std::string_view thread_id,
                                                                         std::string_view stored_text,
                                                                         std::optional<std::string_view> template_id);

}  // namespace talmosk::chat
