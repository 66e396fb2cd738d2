// The chat-act session's state document, `ChatActGraphState`, with its run
// status, its pending provider round (`ChatActProviderDefer`) and the input
// the session was started with (`ChatActSessionStartInput`). The back end
// keeps no copy: the document travels out inside every session result and
// comes back in on resume and abort, so it must survive a write and a read
// back without loss.
//
// The records are read by the one record reader from an object (unknown keys
// skipped, a key given twice refused, `legacyActReviseRequest` read as
// `chat_act_request`) or an array of all the fields in order; the errors are
// the reader's texts. Writing never fails. Plain value types; stateless and
// safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat_act/nodes.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::chat_act {

enum class ChatActStatus : std::uint8_t { running, interrupted, completed, failed, cancelled };

std::string_view to_name(ChatActStatus value);
// The status a lower-case name gives, exactly.
std::optional<ChatActStatus> chat_act_status_from_name(std::string_view name);
// Whether the status is completed, failed or cancelled: a run stops there.
bool is_terminal(ChatActStatus status);

// Enumeration readers: a name string, or an object whose one key is the name
// with a null value.
core::Result<void> read_member(ChatActStatus& out, const core::Json& value);
core::Result<void> read_member(ChatActNodeId& out, const core::Json& value);

struct ChatActProviderDefer {
  // The messages of the provider round the session waits for, any JSON.
  std::optional<core::Json> provider_round_messages{};
  bool operator==(const ChatActProviderDefer&) const = default;
};

struct ChatActSessionStartInput {
  std::string project_id{};
  std::string project_path{};
  std::string thread_id{};
  std::optional<std::vector<std::string>> target_chapter_ids{};
  std::optional<core::Json> chat_act_request{};
  std::optional<std::vector<std::string>> anchor_ids{};
  std::optional<std::string> baseline_proposal_id{};
  std::optional<std::uint32_t> max_auto_repropose{};
  std::optional<std::string> supervisor_parent_run_id{};
  bool operator==(const ChatActSessionStartInput&) const = default;
};

struct ChatActGraphState {
  std::string session_id{};
  std::string project_id{};
  std::string thread_id{};
  ChatActStatus status = ChatActStatus::running;
  std::optional<ChatActNodeId> current_node{};
  std::optional<ChatActProviderDefer> pending_chat_act_provider{};
  bool abort_requested = false;
  std::optional<ChatActSessionStartInput> session_input{};
  // The nodes' working results under named keys; expected to be an object.
  std::optional<core::Json> worker_payload{};
  bool operator==(const ChatActGraphState&) const = default;
};

core::Result<void> read_member(ChatActProviderDefer& out, const core::Json& value);
core::Result<void> read_member(ChatActSessionStartInput& out, const core::Json& value);

// Null gives none; an object or a one-element array gives a defer.
core::Result<std::optional<ChatActProviderDefer>> deserialize_chat_act_provider_defer(const core::Json& value);
// {} when the messages are none.
core::Json serialize_chat_act_provider_defer(const ChatActProviderDefer& defer);

core::Result<ChatActSessionStartInput> deserialize_chat_act_session_start_input(const core::Json& value);
// `supervisor_parent_run_id` always written (null when none), the other
// optional fields only when present.
core::Json serialize_chat_act_session_start_input(const ChatActSessionStartInput& input);

core::Result<ChatActGraphState> deserialize_chat_act_graph_state(const core::Json& value);
// `current_node` and `pending_chat_act_provider` always written (null when
// none); `session_input` and `worker_payload` only when present. The error
// arm exists for the session result's sake; no member can fail to write.
core::Result<core::Json> serialize_chat_act_graph_state(const ChatActGraphState& state);

}  // namespace talmosk::chat_act
