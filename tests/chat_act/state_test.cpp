// The chat-act state document read and written by the record reader: the
// alias of the chat-act request, keys given twice, the u32 range, the array
// forms, the enumerations and what a round trip keeps and drops.
#include "chat_act/state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talmosk::chat_act {
namespace state_test {

using core::Json;

// Holds the five fields the reader requires; as the first error row shows, abort_requested cannot
// be left out, while every optional field is absent here.
Json minimal_state() {
  return Json{{"session_id", "s1"},
              {"project_id", "p1"},
              {"thread_id", "t1"},
              {"status", "running"},
              {"abort_requested", false}};
}

// The three session-input fields that every case needs.
Json start_input() { return Json{{"project_id", "p1"}, {"project_path", "/tmp/p"}, {"thread_id", "t1"}}; }

// Expects the read to fail and returns its error text, or an empty string if it succeeded, so that
// the caller's substring search fails and the row is reported.
std::string read_error(const Json& value) {
  auto read = deserialize_chat_act_graph_state(value);
  EXPECT_FALSE(read) << value.dump();
  return read ? std::string() : read.error();
}

// Each row checks only a substring of the error, enough to show which field or which expected type
// is named.
TEST(ChatActState, ReaderRefusesWhatIsMalformedAndNamesTheField) {
  const auto with = [](const char* key, Json value) {
    Json state = minimal_state();
    state[key] = std::move(value);
    return state;
  };
  const auto input_with = [](const char* key, Json value) {
    Json input = start_input();
    input[key] = std::move(value);
    Json state = minimal_state();
    state["session_input"] = std::move(input);
    return state;
  };
  Json no_abort = minimal_state();
  no_abort.erase("abort_requested");
  // legacyActReviseRequest is read as an alias of chat_act_request, so giving both counts as the
  // same field twice.
  Json both_requests = start_input();
  both_requests["chat_act_request"] = Json::object();
  both_requests["legacyActReviseRequest"] = Json::object();
  struct Case {
    const char* name;
    Json value;
    std::string error;
  };
  // The u32 rows refuse 2.0 even though it is whole, since it is written with a point, and also -1
  // and 4294967296, which is one past the u32 maximum. The array form needs exactly nine elements,
  // so eight and ten are refused.
  const std::vector<Case> cases{
      {"missing abort_requested", no_abort, "missing field `abort_requested`"},
      {"capitalised status", with("status", "Running"), "unknown variant `Running`"},
      {"unknown node", with("current_node", "await"), "unknown variant `await`"},
      {"both request keys", with("session_input", both_requests), "duplicate field `chat_act_request`"},
      {"u32 fraction", input_with("max_auto_repropose", 3.5), "u32"},
      {"u32 written with a point", input_with("max_auto_repropose", 2.0), "u32"},
      {"u32 negative", input_with("max_auto_repropose", -1), "u32"},
      {"u32 too large", input_with("max_auto_repropose", 4294967296LL), "u32"},
      {"target ids not strings", input_with("target_chapter_ids", Json::array({1})), "a string"},
      {"eight elements", Json::array({"s", "p", "t", "running", nullptr, nullptr, false, nullptr}),
       "invalid length 8, expected struct ChatActGraphState with 9 elements"},
      {"ten elements", Json::array({"s", "p", "t", "running", nullptr, nullptr, false, nullptr, nullptr, 1}),
       "invalid length 10"},
      {"a string", Json("state"), "expected struct ChatActGraphState"},
      {"null", Json(nullptr), "expected struct ChatActGraphState"},
  };
  // read_error is called a second time only to build the failure message.
  for (const Case& row : cases) {
    EXPECT_NE(read_error(row.value).find(row.error), std::string::npos) << row.name << ": " << read_error(row.value);
  }
}

// The reader accepts the alias, the u32 maximum 4294967295, an unknown key (skipped), the status
// given as an object naming its variant, an empty pending object with no messages, and a null
// worker payload, which is read as absent.
TEST(ChatActState, ReaderAcceptsTheAliasEnumerationObjectsArraysAndNulls) {
  Json legacy = start_input();
  legacy["legacyActReviseRequest"] = Json{{"useChatRevise", true}};
  legacy["max_auto_repropose"] = 4294967295LL;
  legacy["unknown_key"] = "skipped";
  Json state = minimal_state();
  state["status"] = Json{{"interrupted", nullptr}};
  state["current_node"] = nullptr;
  state["pending_chat_act_provider"] = Json::object();
  state["session_input"] = legacy;
  state["worker_payload"] = nullptr;
  auto read = deserialize_chat_act_graph_state(state);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->status, ChatActStatus::interrupted);
  EXPECT_FALSE(read->current_node);
  ASSERT_TRUE(read->pending_chat_act_provider);
  EXPECT_FALSE(read->pending_chat_act_provider->provider_round_messages);
  EXPECT_EQ(read->session_input->chat_act_request, (Json{{"useChatRevise", true}}));
  EXPECT_EQ(read->session_input->max_auto_repropose, 4294967295u);
  EXPECT_FALSE(read->worker_payload);

  // Writing back drops the alias name in favour of chat_act_request, drops the unknown key and
  // omits worker_payload. supervisor_parent_run_id is written as null, while baseline_proposal_id
  // is left out entirely.
  const Json written = *serialize_chat_act_graph_state(*read);
  EXPECT_EQ(written["current_node"], nullptr);
  EXPECT_EQ(written["pending_chat_act_provider"], Json::object());
  EXPECT_FALSE(written.contains("worker_payload"));
  const Json& input = written["session_input"];
  EXPECT_EQ(input["chat_act_request"], (Json{{"useChatRevise", true}}));
  EXPECT_FALSE(input.contains("legacyActReviseRequest"));
  EXPECT_FALSE(input.contains("unknown_key"));
  EXPECT_EQ(input["supervisor_parent_run_id"], nullptr);
  EXPECT_FALSE(input.contains("baseline_proposal_id"));

  // The array form: nine elements, the optional ones null.
  auto array = deserialize_chat_act_graph_state(
      Json::array({"s", "p", "t", "failed", "harness_review", nullptr, true, nullptr, nullptr}));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->current_node, ChatActNodeId::harness_review);
  EXPECT_TRUE(array->abort_requested);
  // The defer's array form wraps its messages in one element. A null defer reads as an empty
  // optional, while an empty array is refused.
  auto defer = deserialize_chat_act_provider_defer(Json::array({Json::array({1})}));
  ASSERT_TRUE(defer) << defer.error();
  EXPECT_EQ((*defer)->provider_round_messages, Json::array({1}));
  EXPECT_FALSE(*deserialize_chat_act_provider_defer(nullptr));
  EXPECT_FALSE(deserialize_chat_act_provider_defer(Json::array()));
}

// With every field set, including a number as the worker payload and plain text as the request, a
// write followed by a read gives an equal state. Status names are lower case and matched with
// case.
TEST(ChatActState, RoundTripKeepsEveryFieldAndAnyJsonUnchanged) {
  ChatActGraphState state;
  state.session_id = "s1";
  state.project_id = "p1";
  state.thread_id = "t1";
  state.status = ChatActStatus::cancelled;
  state.current_node = ChatActNodeId::interrupt_compare;
  state.pending_chat_act_provider = ChatActProviderDefer{Json::array({{{"role", "user"}, {"content", "x"}}})};
  state.abort_requested = true;
  state.session_input = ChatActSessionStartInput{.project_id = "p1",
                                                 .project_path = "/tmp/p",
                                                 .thread_id = "t1",
                                                 .target_chapter_ids = std::vector<std::string>{},
                                                 .chat_act_request = Json("any text"),
                                                 .anchor_ids = std::vector<std::string>{"a1"},
                                                 .baseline_proposal_id = "b1",
                                                 .max_auto_repropose = 3,
                                                 .supervisor_parent_run_id = "parent"};
  state.worker_payload = Json(42.5);
  auto back = deserialize_chat_act_graph_state(*serialize_chat_act_graph_state(state));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, state);
  EXPECT_EQ(to_name(ChatActStatus::interrupted), "interrupted");
  EXPECT_EQ(chat_act_status_from_name("Completed"), std::nullopt);
}

}  // namespace state_test
}  // namespace talmosk::chat_act
