// Saving the chat's style, world and metadata proposals as waiting tier-1
// rows of the pending-proposal store. The command bodies are in
// commands.hpp; this is the one place where the three saves meet the store.
//
// Each store operation takes the AppDb lock for one statement; a save and
// its duplicate check are not one transaction. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::proposals {

// Stores {id (the payload's), projectId (read_project_id), kind, tier 1,
// status "pending_human_promote", threadId, summary, payload,
// legacyRelativePath null, createdAt, updatedAt} and answers the saved item
// {id, kind, threadId, createdAt, storageRef, relativePath, summary, status}
// plus `proposalSaveRetried` true after a retried save.
core::Result<core::Json> persist_chat_proposal(db::AppDb& db, std::string_view project_path, std::string_view kind,
                                               const std::optional<std::string>& thread_id, std::string_view summary,
                                               const core::Json& payload, std::string_view created_at);

}  // namespace talmosk::proposals
