/*
 * Checks reading and writing of ProviderToolEnvelope. It reads an object form with camelCase
 * fields or a positional array form, writes two forms, and computes the native round helpers.
 * write_provider_tool_envelope_text emits fields in a fixed order with transportMode last, while
 * serialize_provider_tool_envelope returns a Json value with sorted keys. Both read back to an
 * equal envelope, and malformed input is refused with an error message.
 */
#include "provider/wire/tool_envelope.hpp"

#include <gtest/gtest.h>

namespace talmosk::provider {
namespace tool_envelope_test {

using core::Json;

// Writes the text form of the envelope into a fresh string.
std::string text_form(const ProviderToolEnvelope& envelope) {
  std::string out;
  write_provider_tool_envelope_text(envelope, out);
  return out;
}

TEST(ToolEnvelope, ReadsObjectsAndWritesBothForms) {
  // Only version is required. The text form still writes empty definitions, calls and results, and
  // leaves out an absent transportMode.
  const auto minimal = deserialize_provider_tool_envelope(Json::parse(R"({"version":"tal-mosk.tools.v1"})"));
  ASSERT_TRUE(minimal.has_value()) << minimal.error();
  EXPECT_FALSE(minimal->transport_mode.has_value());
  EXPECT_EQ(text_form(*minimal), R"({"version":"tal-mosk.tools.v1","definitions":[],"calls":[],"results":[]})");

  // Only camelCase transportMode is read, and transport_mode is ignored. The round 4294967295 is
  // accepted, and a null args stays null.
  const Json full = Json::parse(R"({
    "version":"tal-mosk.tools.v1","transportMode":"native","transport_mode":"ignored",
    "definitions":[{"name":"read","description":"","inputSchema":{"type":"object","b":1,"a":2}}],
    "calls":[{"id":"c1","name":"read","args":null},
             {"id":"c2","name":"read","args":{"z":1,"a":[1]},"transport":"native","round":4294967295,
              "continuationToken":"sig"}],
    "results":[{"callId":"c1","name":"read","ok":true,"content":"done"}]})");
  const auto envelope = deserialize_provider_tool_envelope(full);
  ASSERT_TRUE(envelope.has_value()) << envelope.error();
  EXPECT_EQ(envelope->calls[1].round, 4294967295u);
  EXPECT_TRUE(envelope->calls[0].args.is_null());
  // Keys inside args and inputSchema come out sorted, while the envelope's own fields keep the
  // fixed order.
  EXPECT_EQ(text_form(*envelope),
            R"({"version":"tal-mosk.tools.v1","definitions":[{"name":"read","description":"","inputSchema":{"a":2,"b":1,"type":"object"}}],)"
            R"("calls":[{"id":"c1","name":"read","args":null},{"id":"c2","name":"read","args":{"a":[1],"z":1},"transport":"native","round":4294967295,"continuationToken":"sig"}],)"
            R"("results":[{"callId":"c1","name":"read","ok":true,"content":"done"}],"transportMode":"native"})");
  const Json value = serialize_provider_tool_envelope(*envelope);
  // The Json value sorts its keys, so its compact text starts with calls rather than version.
  EXPECT_EQ(core::to_compact_json(value).substr(0, 8), R"({"calls")");
  EXPECT_EQ(deserialize_provider_tool_envelope(value).value(), *envelope);
  EXPECT_EQ(deserialize_provider_tool_envelope(Json::parse(text_form(*envelope))).value(), *envelope);
}

TEST(ToolEnvelope, ArrayFormAndNullOptionals) {
  // The array form is [version, definitions, calls, results]. A call is [id, name, args] with no
  // optional fields, and a result is [callId, name, ok, content].
  const auto from_array = deserialize_provider_tool_envelope(
      Json::parse(R"(["tal-mosk.tools.v1",[],[["c","n",{}]],[["c","n",false,"x"]]])"));
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  EXPECT_FALSE(from_array->calls[0].transport || from_array->calls[0].round || from_array->calls[0].continuation_token);
  EXPECT_FALSE(from_array->results[0].ok);

  const auto nulls = deserialize_provider_tool_envelope(
      Json::parse(R"({"version":"v","transportMode":null,"calls":[{"id":"a","name":"b","args":1,"round":null}]})"));
  ASSERT_TRUE(nulls.has_value()) << nulls.error();
  EXPECT_EQ(text_form(*nulls), R"({"version":"v","definitions":[],"calls":[{"id":"a","name":"b","args":1}],"results":[]})");
}

TEST(ToolEnvelope, TextFormRepairsInvalidUtf8) {
  // A tool's output cut in the middle of a character must not make the
  // writer throw; both forms carry the same repaired text.
  ProviderToolEnvelope envelope = fresh_provider_tool_envelope();
  envelope.calls.push_back({"c\xC3", "read", Json::object(), "native", 0u, std::nullopt});
  envelope.results.push_back({"c\xC3", "read", "caf\xC3", true});
  std::string text;
  ASSERT_NO_THROW(write_provider_tool_envelope_text(envelope, text));
  // The cut byte comes out as the replacement character U+FFFD.
  EXPECT_NE(text.find("\"content\":\"caf\xEF\xBF\xBD\""), std::string::npos) << text;
  // Parsing the repaired text gives the same value the Json serializer produces.
  EXPECT_EQ(Json::parse(text), Json::parse(core::to_compact_json(serialize_provider_tool_envelope(envelope))));
}

TEST(ToolEnvelope, RefusesWhatItCannotRead) {
  // These are refused: a missing or null version, null in place of a list, snake_case or unknown
  // field names, a round outside 0 to 4294967295 or not whole, arrays of the wrong length, a
  // three-element result and a bare string.
  const char* refused[] = {
      R"({})",
      R"({"version":null})",
      R"({"version":"v","calls":null})",
      R"({"version":"v","results":[{"call_id":"a","name":"n","ok":true,"content":""}]})",
      R"({"version":"v","definitions":[{"name":"n","description":"d","input_schema":{}}]})",
      R"({"version":"v","definitions":[{"name":"n","summary":"d","inputSchema":{}}]})",
      R"({"version":"v","results":[{"callId":"a","name":"n","error":true,"content":""}]})",
      R"({"version":"v","calls":[{"id":"a","name":"n","args":1,"round":4294967296}]})",
      R"({"version":"v","calls":[{"id":"a","name":"n","args":1,"round":-1}]})",
      R"({"version":"v","calls":[{"id":"a","name":"n","args":1,"round":1.5}]})",
      R"([])",
      R"(["v",[],[],[],null,1])",
      R"({"version":"v","results":[["a","n",true]]})",
      R"("tal-mosk.tools.v1")",
  };
  for (const char* text : refused) {
    const auto read = deserialize_provider_tool_envelope(Json::parse(text));
    EXPECT_FALSE(read.has_value()) << text;
  }
  // The error for a missing version names the field.
  EXPECT_EQ(deserialize_provider_tool_envelope(Json::parse("{}")).error(), "missing field `version`");
}

TEST(ToolEnvelope, UnansweredCallsAndNextRound) {
  auto envelope = fresh_provider_tool_envelope();
  // A fresh envelope has transport mode native, so its text form ends with transportMode.
  EXPECT_EQ(text_form(envelope),
            R"({"version":"tal-mosk.tools.v1","definitions":[],"calls":[],"results":[],"transportMode":"native"})");
  // With no envelope there are no unanswered calls.
  EXPECT_FALSE(has_unanswered_native_tool_calls(std::nullopt));
  EXPECT_EQ(next_native_tool_round(envelope), 0u);

  // Call a is native with no result, so it is unanswered. Call b's transport "Native" differs in
  // case and so is not counted as native.
  envelope.calls.push_back({"a", "read", Json::object(), "native", std::nullopt, std::nullopt});
  envelope.calls.push_back({"b", "read", Json::object(), "Native", 7u, std::nullopt});
  EXPECT_TRUE(has_unanswered_native_tool_calls(envelope));
  EXPECT_EQ(next_native_tool_round(envelope), 0u) << "non-native rounds and round-less calls do not count";
  // A result for another id does not answer a. Once a's own result is added, no native call is
  // left unanswered.
  envelope.results.push_back({"other", "read", "x", true});
  EXPECT_TRUE(has_unanswered_native_tool_calls(envelope));
  envelope.results.push_back({"a", "read", "x", true});
  EXPECT_FALSE(has_unanswered_native_tool_calls(envelope));

  envelope.calls.push_back({"c", "read", Json::object(), "native", 0u, std::nullopt});
  envelope.calls.push_back({"d", "read", Json::object(), "native", 2u, std::nullopt});
  // The next round is one past the highest native round: with rounds 0 and 2 it is 3.
  EXPECT_EQ(next_native_tool_round(envelope), 3u);
  envelope.calls.push_back({"e", "read", Json::object(), "native", 4294967295u, std::nullopt});
  EXPECT_EQ(next_native_tool_round(envelope), 4294967295u) << "the round saturates instead of wrapping to 0";
}

}  // namespace tool_envelope_test
}  // namespace talmosk::provider
