// The consult session start of a chat turn: the chat send command hands its
// arguments and the context it gathered, and the session runs to its first
// stop with the progress sink installed on the calling thread, so the node
// and status reports of that run reach the window. The sink is removed
// before returning, whatever the outcome.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "provider/client/retry_policy.hpp"

namespace talmosk::consult_graph {

// The chat send command's arguments and gathered context.
struct ChatTurnSessionInputs {
  std::string project_id;
  std::string project_path;
  std::string project_type;
  std::string thread_id;
  std::string content;  // the text for the model, not its display form
  std::optional<core::Json> attachment{};
  std::optional<std::vector<std::string>> context_chapter_ids{};
  std::optional<std::string> consult_template_id{};
  std::optional<core::Json> consult_turn_hints{};
  core::Json settings = core::Json::object();
  std::optional<std::string> supervisor_parent_run_id{};
  core::Json thread_messages = core::Json::array();  // the stored messages loaded, in creation order
  core::Json files = core::Json::object();            // the project file index
  core::Json operational_context = core::Json::object();
};

// The default turn hints of a chat turn: {"chapterIds": ids} for a present,
// non-empty list; none otherwise. The ids are taken as given.
std::optional<core::Json> build_chapter_ids_attachment(const std::optional<std::vector<std::string>>& context_chapter_ids);

// Installs `sink` on this thread, starts the session and clears the sink. A
// node that fails (the prompt check blocking, say) gives the session result
// with `ok` false and `error` (NodeFailure::in_result); other failures are
// the error text.
core::Result<core::Json> start_consult_session_for_chat_turn(db::AppDb& db, provider::ConsultProgressSink sink,
                                                             ChatTurnSessionInputs inputs);

}  // namespace talmosk::consult_graph
