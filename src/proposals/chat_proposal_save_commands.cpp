#include <string>

#include "core/not_available.hpp"
#include "proposals/commands.hpp"

namespace talmosk::proposals {
namespace {

core::Result<core::Json> chat_proposal_save_unavailable(std::string_view command) {
  return core::not_available_yet(command);
}

}  // namespace

core::Result<core::Json> chat_save_style_proposal_command(db::AppDb& /*db*/, std::string_view /*project_path*/,
                                                          const core::Json& /*patch*/,
                                                          const std::optional<std::string>& /*thread_id*/) {
  return chat_proposal_save_unavailable("chat_save_style_proposal_command");
}

core::Result<core::Json> chat_save_world_proposal_command(db::AppDb& /*db*/, std::string_view /*project_path*/,
                                                          const core::Json& /*entry*/,
                                                          std::string_view /*rationale*/,
                                                          const std::optional<std::string>& /*source_quote*/,
                                                          const std::optional<std::string>& /*thread_id*/,
                                                          const std::optional<std::string>& /*target_entry_id*/) {
  return chat_proposal_save_unavailable("chat_save_world_proposal_command");
}

core::Result<core::Json> chat_save_metadata_proposal_command(db::AppDb& /*db*/, std::string_view /*project_path*/,
                                                             const core::Json& /*patch*/,
                                                             const std::optional<std::string>& /*thread_id*/) {
  return chat_proposal_save_unavailable("chat_save_metadata_proposal_command");
}

}  // namespace talmosk::proposals
