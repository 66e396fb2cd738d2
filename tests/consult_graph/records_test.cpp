// The consult state document and its records: the reading rules of both
// forms, the exact error texts, and write-read-write equality.
#include <gtest/gtest.h>

#include <chrono>

#include "consult_graph/records.hpp"
#include "consult_graph/state.hpp"
#include "core/clock.hpp"
#include "core/regex.hpp"

namespace talmosk::consult_graph {
namespace records_test {

using core::Json;

// The four keys the start-input reader needs, in snake_case; the camelCase case below shows that
// other spellings read as missing fields.
Json minimal_input_json() {
  return Json{{"project_id", "p1"}, {"project_path", "/tmp/p1"}, {"thread_id", "t1"}, {"user_message", "hello"}};
}

// Dereferences the read result, so it assumes this minimal document is accepted.
consult_compile::ConsultSessionStartInput minimal_input() { return *read_consult_session_start_input(minimal_input_json()); }

// A freshly written state document; the read cases change one key of it at a time.
Json new_state_json() { return *serialize_consult_graph_state(new_consult_graph_state("consult-session-t1", minimal_input())); }

// The state document with one key replaced (or removed for a null `value` when `remove`).
Json state_with(std::string_view key, Json value) {
  // A null value is stored as a JSON null; keys are only taken out by state_without.
  Json state = new_state_json();
  state[std::string(key)] = std::move(value);
  return state;
}

// Erasing a key that is not present does nothing, so keys may be listed freely.
Json state_without(std::initializer_list<std::string_view> keys) {
  Json state = new_state_json();
  for (std::string_view key : keys) state.erase(std::string(key));
  return state;
}

// The array form of a state document: the fourteen members in field order.
Json state_array(const Json& object) {
  Json array = Json::array();
  for (std::string_view key : {"session_id", "project_id", "thread_id", "run_id", "status", "current_node",
                               "provider_round", "pending_consult_provider", "pending_structured_output_retry",
                               "continuation", "abort_requested", "trace", "session_input", "worker_payload"}) {
    // A key missing from the object, such as worker_payload in a new state, fills its slot with
    // null, so the array always has fourteen entries.
    array.push_back(object.contains(std::string(key)) ? object.at(std::string(key)) : Json(nullptr));
  }
  return array;
}

// A case passes when it reads if error is empty, and otherwise when it fails with exactly that
// text.
struct ReadCase {
  const char* name;
  Json document;
  std::string error;  // empty: reads
};

// Keys match exactly; unknown or differently cased keys are skipped. current_node may be missing
// but trace may not, and with several missing the first in field order, session_id, is reported.
// provider_round accepts 0 to 4294967295 and no floats, even 1.0. status reads from an exact
// lower-case name or a one-key map with a null value. Arrays need all fourteen members, and a null
// trace element is refused.
TEST(ConsultGraphStateDocument, ReadingFollowsTheRecordRules) {
  const std::string statuses = "expected one of `running`, `interrupted`, `completed`, `failed`, `cancelled`";
  Json full_array = state_array(new_state_json());
  Json short_array = full_array;
  // Dropping the last element removes the worker_payload slot.
  short_array.erase(short_array.size() - 1);
  Json long_array = full_array;
  long_array.push_back(nullptr);
  Json array_null_node = full_array;
  Json array_null_trace = full_array;
  // Slot 11 holds trace in state_array's order.
  array_null_trace[11] = nullptr;
  const std::vector<ReadCase> cases = {
      {"extra keys are skipped", state_with("total_chunks", 4), ""},
      {"case variant of a key is skipped", state_with("Session_Id", 5), ""},
      {"no current node", state_without({"current_node"}), ""},
      {"no trace", state_without({"trace"}), "missing field `trace`"},
      {"session_id reported first", state_without({"session_id", "trace"}), "missing field `session_id`"},
      {"round -1", state_with("provider_round", -1), "invalid value: integer `-1`, expected u32"},
      {"round too large", state_with("provider_round", 4294967296ull), "invalid value: integer `4294967296`, expected u32"},
      {"round at the limit", state_with("provider_round", 4294967295ull), ""},
      {"round as float", state_with("provider_round", 1.0), "invalid type: floating point `1.0`, expected u32"},
      {"status capitalised", state_with("status", "Running"), "unknown variant `Running`, " + statuses},
      {"status unknown", state_with("status", "paused"), "unknown variant `paused`, " + statuses},
      {"status as unit map", state_with("status", Json{{"failed", nullptr}}), ""},
      {"status map with a value", state_with("status", Json{{"failed", 1}}), "invalid type: integer `1`, expected unit"},
      {"status map with two keys", state_with("status", Json{{"failed", nullptr}, {"running", nullptr}}),
       "invalid value: map, expected map with a single key"},
      {"status as number", state_with("status", 2), "invalid type: integer `2`, expected string or map"},
      {"current node by name", state_with("current_node", "await_consult_provider"), ""},
      {"current node camelCase", state_with("current_node", "awaitConsultProvider"),
       "unknown variant `awaitConsultProvider`, expected one of `resolve_goal`, `plan_turn`, `compile_turn`, "
       "`prompt_harness`, `compile_preflight`, `await_consult_provider`, `process_provider_output`, "
       "`agent_tool_round`, `structured_output_pass`, `await_structured_output_retry`, `response_harness`, "
       "`proposal_capture`, `write_trace_milestone`, `complete`"},
      {"abort flag null", state_with("abort_requested", nullptr), "invalid type: null, expected a boolean"},
      {"array of 14", full_array, ""},
      {"array of 13", short_array, "invalid length 13, expected struct ConsultGraphState with 14 elements"},
      {"array of 15", long_array, "invalid length 15, expected fewer elements in array"},
      {"array with null trace", array_null_trace,
       "invalid type: null, expected struct ConsultTrace"},
      {"a string", Json("state"), "invalid type: string \"state\", expected struct ConsultGraphState"},
      {"a number", Json(3), "invalid type: integer `3`, expected struct ConsultGraphState"},
  };
  for (const ReadCase& c : cases) {
    auto read = deserialize_consult_graph_state(c.document);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.name << ": " << (read ? "" : read.error());
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
    }
  }
}

// A new state writes its empty optionals as nulls, leaves worker_payload out, and starts its trace
// with no milestones on the pending branch.
TEST(ConsultGraphStateDocument, NewStateWritesAndReadsBackUnchanged) {
  const Json written = new_state_json();
  EXPECT_TRUE(written.at("current_node").is_null());
  EXPECT_TRUE(written.at("pending_consult_provider").is_null());
  EXPECT_TRUE(written.at("continuation").is_null());
  EXPECT_TRUE(written.contains("session_input"));
  EXPECT_FALSE(written.contains("worker_payload"));
  EXPECT_EQ(written.at("trace"), (Json{{"node_milestones", Json::array()}, {"branch", "pending"}}));
  auto read = deserialize_consult_graph_state(written);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*serialize_consult_graph_state(*read), written);

  // The unknown key is dropped and the missing current_node comes back as null, so reading
  // restores the exact written document.
  Json extra = written;
  extra["total_chunks"] = 3;
  extra.erase("current_node");
  EXPECT_EQ(*serialize_consult_graph_state(*deserialize_consult_graph_state(extra)), written);
}

// Every optional part is filled, so both forms carry each record type through a round trip.
TEST(ConsultGraphStateDocument, FullyPopulatedStateRoundTrips) {
  ConsultGraphState state = new_consult_graph_state("consult-session-t1", minimal_input());
  state.current_node = ConsultNodeId::agent_tool_round;
  state.provider_round = 3;
  state.pending_consult_provider = ConsultProviderDefer{
      .provider_round_messages = Json::array({{{"role", "user"}, {"content", "x"}}}),
      .continuation = ConsultContinuation{.phase = ConsultContinuationPhase::tool, .next_round = 2,
                                          .provider_tool_envelope = Json{{"calls", Json::array()}}},
      .needs_structured_output_retry = false,
      .structured_output_retry_messages = std::nullopt};
  state.continuation = ConsultContinuation{.phase = ConsultContinuationPhase::final, .next_round = 3};
  state.trace.performance_counters.egress_scan_ms = 0;
  state.trace.performance = Json{{"schema", "x"}};
  record_consult_milestone(state, ConsultNodeId::resolve_goal, ConsultTraceMilestoneStatus::started, "why");
  ConsultWorkerPayload& payload = ensure_worker_payload(state);
  payload.consult_graph_precompile = Json{{"ok", true}};
  payload.consult_graph_phase = "compile_turn";
  payload.prompt_harness_blocked = true;
  payload.consult_tool_executions = {Json{{"name", "read_chapter"}}};
  payload.consult_total_tool_chars = 12;
  payload.last_provider_output = Json{{"text", "hi"}};
  payload.structured_output_retry_attempt = true;

  const Json written = *serialize_consult_graph_state(state);
  // A zero counter is still written, under its camelCase key inside performanceCounters.
  EXPECT_EQ(written.at("trace").at("performanceCounters").at("egressScanMs"), 0);
  // The object form and the array form must both read back to the same state.
  for (const Json& form : {written, state_array(written)}) {
    auto read = deserialize_consult_graph_state(form);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*serialize_consult_graph_state(*read), written);
    EXPECT_EQ(read->trace, state.trace);
    EXPECT_EQ(read->worker_payload, state.worker_payload);
    EXPECT_EQ(read->pending_consult_provider, state.pending_consult_provider);
  }
}

// The manual clock, installed through ScopedClock for this scope, is what new run ids and
// milestones read.
TEST(ConsultGraphStateDocument, RunIdsAndMilestonesReadTheClock) {
  core::ManualClock clock{core::SystemTime(std::chrono::nanoseconds(1700000000123456789ll))};
  core::ScopedClock scoped{clock};
  ConsultGraphState first = new_consult_graph_state("consult-session-t1", minimal_input());
  // One nanosecond apart is enough to give a different run id, while the session id stays the one
  // passed in.
  clock.advance(std::chrono::nanoseconds(1));
  ConsultGraphState second = new_consult_graph_state("consult-session-t1", minimal_input());
  EXPECT_EQ(first.session_id, second.session_id);
  EXPECT_NE(first.run_id, second.run_id);
  EXPECT_EQ(first.run_id, "consult-17979cfe3d85cd15");
  // Run ids are "consult-" followed by at least sixteen lower-case hex digits.
  EXPECT_TRUE(core::Regex::must_compile("^consult-[0-9a-f]{16,}$", {.dollar_end_only = true}).is_match(second.run_id));

  first.provider_round = 3;
  // The milestone takes its round from provider_round and its at from the clock in whole
  // milliseconds: 1700000000123456789 ns gives "1700000000123".
  record_consult_milestone(first, ConsultNodeId::plan_turn, ConsultTraceMilestoneStatus::ok);
  EXPECT_EQ(first.trace.node_milestones.back().round, 3u);
  EXPECT_EQ(first.trace.node_milestones.back().at, "1700000000123");

  // A time five seconds before the epoch gives a run id of sixteen zeros.
  clock.set(core::SystemTime(std::chrono::seconds(-5)));
  EXPECT_EQ(new_consult_run_id(), "consult-0000000000000000");
}

// Traces read from a two-element array, refuse one or five elements, and refuse null milestones or
// counters. Milestones need node, round and status: at may be missing but not null, status is one
// of started, ok or failed, and five elements read with a null detail. Continuations need three
// elements, and a defer needs needs_structured_output_retry even when its other fields are null.
TEST(ConsultRecords, TraceMilestoneContinuationAndDeferRules) {
  struct Case {
    const char* name;
    std::function<core::Result<void>(const Json&)> read;
    Json value;
    std::string error;
  };
  // Each reader's value is dropped and only success or the error text is kept, so all four readers
  // fit one case type.
  auto trace = [](const Json& v) -> core::Result<void> { auto r = read_consult_trace(v); return r ? core::Result<void>{} : core::fail(r.error()); };
  auto milestone = [](const Json& v) -> core::Result<void> { auto r = read_consult_trace_milestone(v); return r ? core::Result<void>{} : core::fail(r.error()); };
  auto continuation = [](const Json& v) -> core::Result<void> { auto r = read_consult_continuation(v); return r ? core::Result<void>{} : core::fail(r.error()); };
  auto defer = [](const Json& v) -> core::Result<void> { auto r = read_consult_provider_defer(v); return r ? core::Result<void>{} : core::fail(r.error()); };
  const std::vector<Case> cases = {
      {"trace of two elements", trace, Json::array({Json::array(), "pending"}), ""},
      {"trace of five elements", trace, Json::array({Json::array(), "pending", Json::object(), nullptr, 1}),
       "invalid length 5, expected fewer elements in array"},
      {"trace of one element", trace, Json::array({Json::array()}),
       "invalid length 1, expected struct ConsultTrace with 4 elements"},
      {"null milestones", trace, Json{{"node_milestones", nullptr}, {"branch", "pending"}},
       "invalid type: null, expected a sequence"},
      {"null counters", trace, Json{{"node_milestones", Json::array()}, {"branch", "pending"}, {"performanceCounters", nullptr}},
       "invalid type: null, expected struct RunTracePerformanceCounters"},
      {"trace without branch", trace, Json{{"node_milestones", Json::array()}}, "missing field `branch`"},
      {"milestone without at", milestone, Json{{"node", "plan_turn"}, {"round", 0}, {"status", "ok"}}, ""},
      {"milestone with null at", milestone, Json{{"node", "plan_turn"}, {"round", 0}, {"status", "ok"}, {"at", nullptr}},
       "invalid type: null, expected a string"},
      {"milestone of three elements", milestone, Json::array({"plan_turn", 0, "ok"}),
       "invalid length 4, expected struct ConsultTraceMilestone with 5 elements"},
      {"milestone of four elements", milestone, Json::array({"plan_turn", 0, "ok", "1"}),
       "invalid length 4, expected struct ConsultTraceMilestone with 5 elements"},
      {"milestone of five, null detail", milestone, Json::array({"plan_turn", 0, "ok", "1", nullptr}), ""},
      {"milestone status cancelled", milestone, Json{{"node", "plan_turn"}, {"round", 0}, {"status", "cancelled"}},
       "unknown variant `cancelled`, expected one of `started`, `ok`, `failed`"},
      {"milestone status unit map", milestone, Json{{"node", "plan_turn"}, {"round", 0}, {"status", {{"ok", nullptr}}}}, ""},
      {"milestone round -1", milestone, Json{{"node", "plan_turn"}, {"round", -1}, {"status", "ok"}},
       "invalid value: integer `-1`, expected u32"},
      {"milestone missing order", milestone, Json{{"at", "1"}}, "missing field `node`"},
      {"continuation next_round too large", continuation, Json{{"phase", "tool"}, {"next_round", 4294967296ull}},
       "invalid value: integer `4294967296`, expected u32"},
      {"continuation of two elements", continuation, Json::array({"tool", 1}),
       "invalid length 2, expected struct ConsultContinuation with 3 elements"},
      {"continuation missing phase first", continuation, Json::object(), "missing field `phase`"},
      {"defer without the flag", defer,
       Json{{"provider_round_messages", nullptr}, {"continuation", nullptr}, {"structured_output_retry_messages", nullptr}},
       "missing field `needs_structured_output_retry`"},
      {"defer of three elements", defer, Json::array({nullptr, nullptr, false}),
       "invalid length 3, expected struct ConsultProviderDefer with 4 elements"},
      {"defer as a string", defer, Json("x"), "invalid type: string \"x\", expected struct ConsultProviderDefer"},
  };
  for (const Case& c : cases) {
    auto read = c.read(c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.name << ": " << (read ? "" : read.error());
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
    }
  }
}

TEST(ConsultRecords, WritersLeaveOutWhatTheyShould) {
  // The unknown key x is dropped on write.
  auto trace = read_consult_trace(Json{{"node_milestones", Json::array()}, {"branch", "success"}, {"x", 1}});
  ASSERT_TRUE(trace);
  EXPECT_EQ(write_consult_trace(*trace), (Json{{"node_milestones", Json::array()}, {"branch", "success"}}));

  auto milestone = read_consult_trace_milestone(Json{{"node", "plan_turn"}, {"round", 2}, {"status", "ok"}});
  ASSERT_TRUE(milestone);
  // A missing at reads as an empty string, and an empty at is left out on write.
  EXPECT_EQ(milestone->at, "");
  EXPECT_FALSE(write_consult_trace_milestone(*milestone).contains("at"));

  auto defer = read_consult_provider_defer(Json{{"needs_structured_output_retry", false}});
  ASSERT_TRUE(defer);
  // The defer writer always emits all four keys, nulls included.
  EXPECT_EQ(write_consult_provider_defer(*defer),
            (Json{{"provider_round_messages", nullptr}, {"continuation", nullptr},
                  {"needs_structured_output_retry", false}, {"structured_output_retry_messages", nullptr}}));

  auto continuation = read_consult_continuation(Json{{"phase", "final"}, {"next_round", 1}, {"provider_tool_envelope", nullptr}});
  ASSERT_TRUE(continuation);
  // The continuation writer leaves out a null provider_tool_envelope.
  EXPECT_EQ(write_consult_continuation(*continuation), (Json{{"phase", "final"}, {"next_round", 1}}));
}

// A payload written back keeps only fields that differ from their defaults: false flags, empty
// lists and null fields are left out. Flags and lists refuse null, and consultTotalToolChars must
// be a whole non-negative u64. Unknown keys are dropped, and an array fills fields in order,
// precompile first and phase second.
TEST(ConsultRecords, WorkerPayloadDefaultsAndForms) {
  struct Case {
    const char* name;
    Json value;
    std::string error;
    Json written;  // what the read payload writes back
  };
  // The value the short array puts in its first slot, read back as consultGraphPrecompile.
  const Json precompile = {{"messages", Json::array()}};
  // Every element read in turn (the flags and lists refuse null), then the extra one.
  Json twenty = Json::array({nullptr, nullptr, false, false, nullptr, Json::array(), Json::array(), nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, false, nullptr, nullptr, false, nullptr, 1});
  const std::vector<Case> cases = {
      {"empty", Json::object(), "", Json::object()},
      {"defaults only", Json{{"promptHarnessBlocked", false}, {"consultToolExecutions", Json::array()}}, "", Json::object()},
      {"null phase", Json{{"consultGraphPhase", nullptr}}, "", Json::object()},
      {"null flag", Json{{"promptHarnessBlocked", nullptr}}, "invalid type: null, expected a boolean", nullptr},
      {"null list", Json{{"consultToolExecutions", nullptr}}, "invalid type: null, expected a sequence", nullptr},
      {"negative chars", Json{{"consultTotalToolChars", -1}}, "invalid value: integer `-1`, expected u64", nullptr},
      {"fractional chars", Json{{"consultTotalToolChars", 2.5}}, "invalid type: floating point `2.5`, expected u64", nullptr},
      {"unknown key dropped", Json{{"other", 1}, {"consultToolRound", {{"round", 2}, {"calls", Json::array()}}}}, "",
       Json{{"consultToolRound", {{"round", 2}, {"calls", Json::array()}}}}},
      {"short array", Json::array({precompile, "compile_turn"}), "",
       Json{{"consultGraphPrecompile", precompile}, {"consultGraphPhase", "compile_turn"}}},
      {"twenty elements", twenty, "invalid length 20, expected fewer elements in array", nullptr},
      {"a string", Json("x"), "invalid type: string \"x\", expected struct ConsultWorkerPayload", nullptr},
  };
  // Failing cases stop at the error text; passing ones are written back and compared with the
  // expected document.
  for (const Case& c : cases) {
    auto read = read_consult_worker_payload(c.value);
    if (!c.error.empty()) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(read) << c.name << ": " << read.error();
    EXPECT_EQ(serialize_consult_worker_payload(*read), c.written) << c.name;
  }
}

// Keys must be snake_case, and chapter ids must be an array of strings. The message must be a
// string but may be empty. The array form takes exactly fourteen elements, and a null in the first
// slot is refused as a non-string.
TEST(ConsultRecords, StartInputReadsAndWrites) {
  struct Case {
    const char* name;
    Json value;
    std::string error;
  };
  Json camel = {{"projectId", "p"}, {"projectPath", "/p"}, {"threadId", "t"}, {"userMessage", "m"}};
  // Strings in four slots and nulls everywhere else make an array that reads.
  Json fourteen = Json::array({"p", "/p", nullptr, "t", "m", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr});
  Json thirteen = fourteen;
  thirteen.erase(13);
  Json fifteen = fourteen;
  fifteen.push_back(nullptr);
  Json null_first = fourteen;
  null_first[0] = nullptr;
  auto with = [](std::string_view key, Json value) {
    Json input = minimal_input_json();
    input[std::string(key)] = std::move(value);
    return input;
  };
  const std::vector<Case> cases = {
      {"camelCase keys", camel, "missing field `project_id`"},
      {"chapter ids as a string", with("context_chapter_ids", "c1"), "invalid type: string \"c1\", expected a sequence"},
      {"chapter ids with a number", with("context_chapter_ids", Json::array({"c1", 2})),
       "invalid type: integer `2`, expected a string"},
      {"numeric message", with("user_message", 42), "invalid type: integer `42`, expected a string"},
      {"empty message", with("user_message", ""), ""},
      {"array of 14", fourteen, ""},
      {"array of 13", thirteen, "invalid length 13, expected struct ConsultSessionStartInput with 14 elements"},
      {"array of 15", fifteen, "invalid length 15, expected fewer elements in array"},
      {"array with null project id", null_first, "invalid type: null, expected a string"},
      {"a number", Json(1), "invalid type: integer `1`, expected struct ConsultSessionStartInput"},
  };
  for (const Case& c : cases) {
    auto read = read_consult_session_start_input(c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.name << ": " << (read ? "" : read.error());
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
    }
  }

  // The writer adds supervisor_parent_run_id as null and otherwise reproduces the minimal input.
  Json written = write_consult_session_start_input(minimal_input());
  Json expected = minimal_input_json();
  expected["supervisor_parent_run_id"] = nullptr;
  EXPECT_EQ(written, expected);

  // Present false, zero and empty-array values survive a read and write, while a null files entry
  // is left out. A second write-read-write gives the same document.
  Json kept = with("attachment", false);
  kept["context_chapter_ids"] = Json::array();
  kept["settings"] = 0;
  kept["files"] = nullptr;
  auto read = read_consult_session_start_input(kept);
  ASSERT_TRUE(read);
  Json back = write_consult_session_start_input(*read);
  EXPECT_EQ(back.at("attachment"), false);
  EXPECT_EQ(back.at("context_chapter_ids"), Json::array());
  EXPECT_EQ(back.at("settings"), 0);
  EXPECT_FALSE(back.contains("files"));
  EXPECT_EQ(write_consult_session_start_input(*read_consult_session_start_input(back)), back);
}

}  // namespace records_test
}  // namespace talmosk::consult_graph
