/*
 * Reads and writes the chat-act session records as JSON. The three field tables drive the shared
 * record reader, while each serializer writes its keys by hand, so a table and its serializer must
 * name the same keys. Static asserts check every table against the record vocabulary entry named
 * by its type string, and check the status names against the enum's size, at compile time.
 * Enumerations are written as their names and read back through `read_variant` with the same name
 * arrays, so a written name reads back to the same value.
 */
#include "chat_act/state.hpp"

#include <array>

#include "core/graph_records.hpp"
#include "core/record_reader.hpp"

namespace talmosk::chat_act {

using core::Json;
using core::Presence;

namespace {

// The status names come from the record vocabulary. `to_name` and `chat_act_status_from_name`
// index this array by the enum's numeric value, so the names must be listed in enum order.
constexpr auto kStatusNames = core::graph_enumeration_names("ChatActStatus");
// `cancelled` is the last enumerator, with value 4, so the vocabulary must hold exactly 4 + 1 = 5
// names for this assert to compile.
static_assert(static_cast<std::size_t>(ChatActStatus::cancelled) + 1 == kStatusNames.size());

// This record has a single field, so the one-element array form that the reader accepts holds only
// the messages.
constexpr std::array<core::Field<ChatActProviderDefer>, 1> kDeferFields{{
    core::field<&ChatActProviderDefer::provider_round_messages>("provider_round_messages", Presence::KeyedOptional),
}};

using I = ChatActSessionStartInput;
// The array form of the record follows this field order. The fifth entry also accepts the key
// `legacyActReviseRequest`. Adding a field means raising the count 9 and writing the new key in
// `serialize_chat_act_session_start_input` as well.
constexpr std::array<core::Field<I>, 9> kStartInputFields{{
    core::field<&I::project_id>("project_id", Presence::Required),
    core::field<&I::project_path>("project_path", Presence::Required),
    core::field<&I::thread_id>("thread_id", Presence::Required),
    core::field<&I::target_chapter_ids>("target_chapter_ids", Presence::KeyedOptional),
    core::field<&I::chat_act_request>("chat_act_request", Presence::KeyedOptional, "legacyActReviseRequest"),
    core::field<&I::anchor_ids>("anchor_ids", Presence::KeyedOptional),
    core::field<&I::baseline_proposal_id>("baseline_proposal_id", Presence::KeyedOptional),
    core::field<&I::max_auto_repropose>("max_auto_repropose", Presence::KeyedOptional),
    core::field<&I::supervisor_parent_run_id>("supervisor_parent_run_id", Presence::KeyedOptional),
}};

using S = ChatActGraphState;
// The order here must match the vocabulary entry for `ChatActGraphState`.
// `serialize_chat_act_graph_state` must write every key listed here.
constexpr std::array<core::Field<S>, 9> kStateFields{{
    core::field<&S::session_id>("session_id", Presence::Required),
    core::field<&S::project_id>("project_id", Presence::Required),
    core::field<&S::thread_id>("thread_id", Presence::Required),
    core::field<&S::status>("status", Presence::Required),
    core::field<&S::current_node>("current_node", Presence::KeyedOptional),
    core::field<&S::pending_chat_act_provider>("pending_chat_act_provider", Presence::KeyedOptional),
    core::field<&S::abort_requested>("abort_requested", Presence::Required),
    core::field<&S::session_input>("session_input", Presence::KeyedOptional),
    core::field<&S::worker_payload>("worker_payload", Presence::KeyedOptional),
}};

// Each check compares a field table with the vocabulary entry for the named record, so a table
// that drifts from the vocabulary stops the build here rather than at run time.
static_assert(core::GraphRecordCheck<core::graph_record_drift(kDeferFields, "ChatActProviderDefer")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kStartInputFields, "ChatActSessionStartInput")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kStateFields, "ChatActGraphState")>::ok);

}  // namespace

// Precondition: `value` is one of the five enumerators, because the value is used directly as the
// array index.
std::string_view to_name(ChatActStatus value) { return kStatusNames[static_cast<std::size_t>(value)]; }

std::optional<ChatActStatus> chat_act_status_from_name(std::string_view name) {
  // This is a linear scan over five names. The index found is the enumerator only because the
  // names are in enum order.
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == name) return static_cast<ChatActStatus>(i);
  }
  return std::nullopt;
}

// `running` and `interrupted` are the only non-terminal statuses.
bool is_terminal(ChatActStatus status) {
  return status == ChatActStatus::completed || status == ChatActStatus::failed || status == ChatActStatus::cancelled;
}

// Writing uses the same name arrays, `to_name` and `chat_act_node_name`, so every name written
// here reads back.
core::Result<void> read_member(ChatActStatus& out, const Json& value) {
  return core::read_variant(out, value, kStatusNames);
}
core::Result<void> read_member(ChatActNodeId& out, const Json& value) {
  return core::read_variant(out, value, kChatActNodeNames);
}
core::Result<void> read_member(ChatActProviderDefer& out, const Json& value) {
  return core::read_record_into(out, value, "ChatActProviderDefer", kDeferFields);
}
core::Result<void> read_member(ChatActSessionStartInput& out, const Json& value) {
  return core::read_record_into(out, value, "ChatActSessionStartInput", kStartInputFields);
}

// The optional overload of the reader handles the null case and otherwise reads the record through
// the `read_member` overload above. Any error it returns is passed on unchanged.
core::Result<std::optional<ChatActProviderDefer>> deserialize_chat_act_provider_defer(const Json& value) {
  std::optional<ChatActProviderDefer> defer;
  if (auto done = core::read_member(defer, value); !done) return core::fail(done.error());
  return defer;
}

// When the messages are absent, the key is left out rather than written as null. As a result, a
// present defer with no messages writes `{}`, which stays distinct from the `null` written for no
// defer at all.
Json serialize_chat_act_provider_defer(const ChatActProviderDefer& defer) {
  Json out = Json::object();
  if (defer.provider_round_messages) out["provider_round_messages"] = *defer.provider_round_messages;
  return out;
}

core::Result<ChatActSessionStartInput> deserialize_chat_act_session_start_input(const Json& value) {
  return core::read_record<ChatActSessionStartInput>(value, "ChatActSessionStartInput", kStartInputFields);
}

// `text_or_null` makes `supervisor_parent_run_id` the one optional field that is always keyed.
Json serialize_chat_act_session_start_input(const ChatActSessionStartInput& input) {
  Json out = {
      {"project_id", input.project_id},
      {"project_path", input.project_path},
      {"thread_id", input.thread_id},
      {"supervisor_parent_run_id", core::text_or_null(input.supervisor_parent_run_id)},
  };
  // Each absent optional leaves its key out, and the reader's keyed-optional fields take a missing
  // key as none.
  if (input.target_chapter_ids) out["target_chapter_ids"] = *input.target_chapter_ids;
  if (input.chat_act_request) out["chat_act_request"] = *input.chat_act_request;
  if (input.anchor_ids) out["anchor_ids"] = *input.anchor_ids;
  if (input.baseline_proposal_id) out["baseline_proposal_id"] = *input.baseline_proposal_id;
  if (input.max_auto_repropose) out["max_auto_repropose"] = *input.max_auto_repropose;
  return out;
}

core::Result<ChatActGraphState> deserialize_chat_act_graph_state(const Json& value) {
  return core::read_record<ChatActGraphState>(value, "ChatActGraphState", kStateFields);
}

// Example: a state with no current node and no pending round writes `"current_node": null` and
// `"pending_chat_act_provider": null`, and leaves out `session_input` and `worker_payload`.
// Nothing here can fail, so the result is always the value arm.
core::Result<Json> serialize_chat_act_graph_state(const ChatActGraphState& state) {
  Json out = {
      {"session_id", state.session_id},
      {"project_id", state.project_id},
      {"thread_id", state.thread_id},
      {"status", to_name(state.status)},
      {"current_node", state.current_node ? Json(chat_act_node_name(*state.current_node)) : Json(nullptr)},
      {"pending_chat_act_provider", state.pending_chat_act_provider
                                        ? serialize_chat_act_provider_defer(*state.pending_chat_act_provider)
                                        : Json(nullptr)},
      {"abort_requested", state.abort_requested},
  };
  // The start input is nested through its own serializer, so it reads back through
  // `kStartInputFields`.
  if (state.session_input) out["session_input"] = serialize_chat_act_session_start_input(*state.session_input);
  if (state.worker_payload) out["worker_payload"] = *state.worker_payload;
  return out;
}

}  // namespace talmosk::chat_act
