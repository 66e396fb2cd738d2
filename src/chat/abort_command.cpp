#include <string>

#include "chat/commands.hpp"
#include "chat/running_replies.hpp"
#include "runtime/worker_bridge.hpp"

namespace talmosk::chat {

runtime::AbortFlagRegistry& running_chat_replies() {
  // Leaked on purpose: a turn may still deregister while the process ends.
  static auto* registry = new runtime::AbortFlagRegistry();
  return *registry;
}

core::Result<core::Json> chat_abort_message(std::string_view run_id) {
  // The in-process turn stops first: the worker line below reaches only work
  // the worker itself runs, and may fail when no worker is up.
  running_chat_replies().abort_if_present(run_id);
  if (auto sent = runtime::send_worker_control_request(run_id); !sent) return core::fail(sent.error());
  return core::Json{{"success", true}, {"result", {{"ok", true}, {"aborted", true}}}};
}

}  // namespace talmosk::chat
