/*
 * Tests read_param and read_method_params. read_param reads one key from a payload according to a
 * ParamSpec: its key, kind and presence, an optional type name and an optional enclosing member.
 * read_method_params reads a list of specs and puts the method name before any failure. Each case
 * fixes the resulting value, its absence, or the failure's cause and exact reason.
 */
#include "core/param_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talmosk::core {
namespace param_reader_test {

using Cause = ParamError::Cause;

// One read: the row, the payload, and what comes out (a value, no value, or
// a failure with its cause and reason).
struct ReadCase {
  const char* name;
  ParamSpec spec;
  Json payload;
  // The expected value; nullopt means the read succeeds but yields no value.
  std::optional<Json> value;
  // When set, the read must fail with this cause, and the value is not checked.
  std::optional<Cause> cause = std::nullopt;
  // Missing failures in these cases expect an empty reason.
  std::string reason = {};
};

// Presence decides what a mismatch means. A spec with no presence given, and Optional, both fail
// on a wrong type, though Optional lets null through as no value. Lenient turns a mismatch or
// empty text into no value. LenientRequired reports blank text as Missing rather than Invalid. A
// payload that is not an object counts as Missing.
TEST(ParamReader, ReadsEachKindAndPresence) {
  constexpr auto kRequired = ParamPresence::Required;
  constexpr auto kOptional = ParamPresence::Optional;
  constexpr auto kLenient = ParamPresence::Lenient;
  constexpr auto kLenientRequired = ParamPresence::LenientRequired;
  // The last two rows read flag inside the context member. When context is absent, the lenient
  // read gives no value even though flag sits at the top level.
  const ReadCase cases[] = {
      {"string as given", {"k", ParamKind::String}, {{"k", " a "}}, Json(" a ")},
      {"missing required", {"k", ParamKind::String}, Json::object(), std::nullopt, Cause::Missing},
      {"payload not an object", {"k", ParamKind::String}, Json::array({1}), std::nullopt, Cause::Missing},
      {"wrong type", {"k", ParamKind::String}, {{"k", 2}}, std::nullopt, Cause::Invalid,
       "invalid type: integer `2`, expected a string"},
      {"optional null", {"k", ParamKind::String, kOptional}, {{"k", nullptr}}, std::nullopt},
      {"optional wrong type still fails", {"k", ParamKind::Bool, kOptional}, {{"k", "yes"}}, std::nullopt,
       Cause::Invalid, "invalid type: string \"yes\", expected a boolean"},
      {"required any takes null", {"k", ParamKind::Any, kRequired}, {{"k", nullptr}}, Json(nullptr)},
      {"u32 out of range", {"k", ParamKind::U32}, {{"k", -1}}, std::nullopt, Cause::Invalid,
       "invalid value: integer `-1`, expected u32"},
      {"u16 float", {"k", ParamKind::U16}, {{"k", 1.5}}, std::nullopt, Cause::Invalid,
       "invalid type: floating point `1.5`, expected u16"},
      {"strings element", {"k", ParamKind::Strings}, {{"k", Json::array({"a", 1})}}, std::nullopt, Cause::Invalid,
       "invalid type: integer `1`, expected a string"},
      {"record names its type", {"k", ParamKind::Record, kRequired, "Plan"}, {{"k", 3}}, std::nullopt, Cause::Invalid,
       "invalid type: integer `3`, expected struct Plan"},
      {"trimmed text", {"k", ParamKind::TrimmedText}, {{"k", "  id \t"}}, Json("id")},
      {"blank text is invalid when strict", {"k", ParamKind::Text}, {{"k", "  "}}, std::nullopt, Cause::Invalid,
       "invalid value: string \"  \", expected a non-blank string"},
      {"blank text is missing when lenient", {"k", ParamKind::TrimmedText, kLenientRequired}, {{"k", " "}},
       std::nullopt, Cause::Missing},
      {"lenient mismatch gives no value", {"k", ParamKind::U64, kLenient}, {{"k", -3}}, std::nullopt},
      {"lenient integer", {"k", ParamKind::U64, kLenient}, {{"k", 7}}, Json(7)},
      {"non-empty text keeps blanks", {"k", ParamKind::NonEmptyText, kLenient}, {{"k", " "}}, Json(" ")},
      {"empty text is no value", {"k", ParamKind::NonEmptyText, kLenient}, {{"k", ""}}, std::nullopt},
      {"trimmed texts drop blanks and others", {"k", ParamKind::TrimmedTexts, kLenient},
       {{"k", Json::array({" a ", "", 4, "b"})}}, Json::array({"a", "b"})},
      {"within a member", {"flag", ParamKind::Bool, kLenient, {}, "context"}, {{"context", {{"flag", true}}}},
       Json(true)},
      {"within a missing member", {"flag", ParamKind::Bool, kLenient, {}, "context"}, {{"flag", true}},
       std::nullopt},
  };
  for (const ReadCase& c : cases) {
    const auto read = read_param(c.spec, c.payload);
    if (c.cause) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().cause, *c.cause) << c.name;
      EXPECT_EQ(read.error().reason, c.reason) << c.name;
    } else {
      ASSERT_TRUE(read) << c.name;
      EXPECT_EQ(*read, c.value) << c.name;
    }
  }
}

// Values come back in spec order, with id trimmed. The missing id is reported even though limit is
// also bad, because reading stops at the first failing spec. Missing reads as "key is required"
// and Invalid as "key: reason".
TEST(ParamReader, MethodParamsStopAtTheFirstFailureInTheMethodsWords) {
  constexpr ParamSpec kSpecs[] = {
      {"id", ParamKind::TrimmedText, ParamPresence::LenientRequired},
      {"limit", ParamKind::U32},
  };
  auto read = read_method_params("list_things", kSpecs, {{"id", " x "}, {"limit", 5}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)[0], Json("x"));
  EXPECT_EQ((*read)[1], Json(5));
  EXPECT_EQ(read_method_params("list_things", kSpecs, {{"limit", "many"}}).error(), "list_things: id is required");
  EXPECT_EQ(read_method_params("list_things", kSpecs, {{"id", "x"}, {"limit", -1}}).error(),
            "list_things: limit: invalid value: integer `-1`, expected u32");
}

}  // namespace param_reader_test
}  // namespace talmosk::core
