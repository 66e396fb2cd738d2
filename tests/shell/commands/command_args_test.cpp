/*
 * Holds the argument reader to its exact words. read_arg_value reads one declared key of one
 * ArgType from a payload and yields either an optional value or a bare reason. CommandArgs::read
 * runs a list of specs in order, stops at the first failure and prefixes its reason with the key
 * and the command. The KindCase table drives the per-kind checks, and the other tests cover bytes
 * payloads, the Db kind and the accessors of a successful read.
 */
#include "shell/commands/command_args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talmosk::shell {
namespace command_args_test {

constexpr std::string_view kCommand = "probe_command";

// One argument of one kind against one payload: the value read ("none" for
// no value) or the exact reason.
struct KindCase {
  ArgSpec spec;
  const char* payload;
  const char* value;   // compact JSON of the value read, "none", or nullptr
  const char* reason;  // the bare reason, when reading fails
};

// The key is always "k", so the payloads stay short.
constexpr ArgSpec kString{"k", ArgType::String};
// The third field marks the argument optional: an absent or null key then reads as no value
// instead of failing.
constexpr ArgSpec kOptString{"k", ArgType::String, true};
constexpr ArgSpec kBool{"k", ArgType::Bool};
constexpr ArgSpec kOptBool{"k", ArgType::Bool, true};
constexpr ArgSpec kU16{"k", ArgType::U16};
constexpr ArgSpec kOptU32{"k", ArgType::U32, true};
constexpr ArgSpec kOptI64{"k", ArgType::I64, true};
constexpr ArgSpec kOptU64{"k", ArgType::U64, true};
constexpr ArgSpec kStrings{"k", ArgType::Strings};
constexpr ArgSpec kOptStrings{"k", ArgType::Strings, true};
constexpr ArgSpec kJson{"k", ArgType::Json};
constexpr ArgSpec kOptJson{"k", ArgType::Json, true};
constexpr ArgSpec kJsonList{"k", ArgType::JsonList};
constexpr ArgSpec kOptJsonList{"k", ArgType::JsonList, true};
// The fourth field names the record type; only its place in the refusal text is checked here, not
// the record's fields.
constexpr ArgSpec kRecord{"k", ArgType::Record, false, "SaveProjectInput"};

// A wrong-case key gives this same text, because keys are matched case-sensitively and "K" is not
// "k".
const char* const kMissing = "command probe_command missing required key k";

// A wrong JSON kind gives "invalid type", and a float is never an integer, even 3.0, with 1e3
// shown as 1000.0. An integer outside the kind's range gives "invalid value", e.g. 65536 for u16
// or -1 for u32. A required key set to null is a type error, not a missing key. A non-object
// payload has no keys, so a required key is missing and an optional one reads as none.
const std::vector<KindCase> kKindCases = {
    // string
    {kString, R"({"k": "abc"})", R"("abc")", nullptr},
    {kString, R"({"k": ""})", R"("")", nullptr},
    {kString, R"({})", nullptr, kMissing},
    {kString, R"({"k": null})", nullptr, "invalid type: null, expected a string"},
    {kString, R"({"k": 5})", nullptr, "invalid type: integer `5`, expected a string"},
    {kString, R"({"k": -5})", nullptr, "invalid type: integer `-5`, expected a string"},
    {kString, R"({"k": 1.0})", nullptr, "invalid type: floating point `1.0`, expected a string"},
    {kString, R"({"k": true})", nullptr, "invalid type: boolean `true`, expected a string"},
    {kString, R"({"k": [1]})", nullptr, "invalid type: sequence, expected a string"},
    {kString, R"({"k": {}})", nullptr, "invalid type: map, expected a string"},
    {kString, R"({"K": "abc"})", nullptr, kMissing},
    // optional string
    {kOptString, R"({})", "none", nullptr},
    {kOptString, R"({"k": null})", "none", nullptr},
    {kOptString, R"({"k": 7})", nullptr, "invalid type: integer `7`, expected a string"},
    // boolean
    {kBool, R"({"k": false})", "false", nullptr},
    {kBool, R"({"k": "true"})", nullptr, R"(invalid type: string "true", expected a boolean)"},
    {kBool, R"({"k": null})", nullptr, "invalid type: null, expected a boolean"},
    {kBool, R"({})", nullptr, kMissing},
    {kOptBool, R"({"k": null})", "none", nullptr},
    {kOptBool, R"({"k": 1})", nullptr, "invalid type: integer `1`, expected a boolean"},
    // integers
    {kU16, R"({"k": 65535})", "65535", nullptr},
    {kU16, R"({"k": 65536})", nullptr, "invalid value: integer `65536`, expected u16"},
    {kOptU32, R"({"k": 0})", "0", nullptr},
    {kOptU32, R"({"k": 4294967295})", "4294967295", nullptr},
    {kOptU32, R"({"k": null})", "none", nullptr},
    {kOptU32, R"({"k": -1})", nullptr, "invalid value: integer `-1`, expected u32"},
    {kOptU32, R"({"k": 4294967296})", nullptr, "invalid value: integer `4294967296`, expected u32"},
    {kOptU32, R"({"k": 2.5})", nullptr, "invalid type: floating point `2.5`, expected u32"},
    {kOptU32, R"({"k": 3.0})", nullptr, "invalid type: floating point `3.0`, expected u32"},
    {kOptU32, R"({"k": 1e3})", nullptr, "invalid type: floating point `1000.0`, expected u32"},
    {kOptU32, R"({"k": "7"})", nullptr, R"(invalid type: string "7", expected u32)"},
    {kOptI64, R"({"k": -9223372036854775808})", "-9223372036854775808", nullptr},
    {kOptI64, R"({"k": 9223372036854775807})", "9223372036854775807", nullptr},
    {kOptI64, R"({"k": 9223372036854775808})", nullptr,
     "invalid value: integer `9223372036854775808`, expected i64"},
    {kOptI64, R"({"k": 2.5})", nullptr, "invalid type: floating point `2.5`, expected i64"},
    {kOptU64, R"({"k": 18446744073709551615})", "18446744073709551615", nullptr},
    {kOptU64, R"({"k": -1})", nullptr, "invalid value: integer `-1`, expected u64"},
    // string lists
    {kStrings, R"({"k": []})", "[]", nullptr},
    {kStrings, R"({"k": ["a", "b"]})", R"(["a","b"])", nullptr},
    {kStrings, R"({"k": ["a", 2]})", nullptr, "invalid type: integer `2`, expected a string"},
    {kStrings, R"({"k": "a"})", nullptr, R"(invalid type: string "a", expected a sequence)"},
    {kStrings, R"({"k": null})", nullptr, "invalid type: null, expected a sequence"},
    {kOptStrings, R"({"k": null})", "none", nullptr},
    {kOptStrings, R"({"k": [null]})", nullptr, "invalid type: null, expected a string"},
    // JSON values
    {kJson, R"({"k": null})", "null", nullptr},
    {kJson, R"({"k": {"a": [1, 2.5]}})", R"({"a":[1,2.5]})", nullptr},
    {kJson, R"({})", nullptr, kMissing},
    {kOptJson, R"({"k": null})", "none", nullptr},
    {kOptJson, R"({"k": 0})", "0", nullptr},
    // JSON lists
    {kJsonList, R"({"k": [1, null, "x"]})", R"([1,null,"x"])", nullptr},
    {kJsonList, R"({"k": {}})", nullptr, "invalid type: map, expected a sequence"},
    {kJsonList, R"({"k": null})", nullptr, "invalid type: null, expected a sequence"},
    {kOptJsonList, R"({"k": null})", "none", nullptr},
    {kOptJsonList, R"({"k": "x"})", nullptr, R"(invalid type: string "x", expected a sequence)"},
    // records: the type's own reader checks the fields later
    {kRecord, R"({"k": {"name": "Book"}})", R"({"name":"Book"})", nullptr},
    {kRecord, R"({"k": 5})", nullptr, "invalid type: integer `5`, expected struct SaveProjectInput"},
    {kRecord, R"({"k": null})", nullptr, "invalid type: null, expected struct SaveProjectInput"},
    // payloads that are not objects have no keys
    {kString, R"(null)", nullptr, kMissing},
    {kString, R"(["k"])", nullptr, kMissing},
    {kOptString, R"("k")", "none", nullptr},
};

TEST(CommandArgs, EachKindReadsOrRefusesWithTheReadersWords) {
  for (const KindCase& row : kKindCases) {
    // The trace shows the payload, the ArgType as an integer and "?" when optional, so a failing
    // row can be found in the table.
    SCOPED_TRACE(std::string(row.payload) + " as " + std::to_string(static_cast<int>(row.spec.type)) +
                 (row.spec.optional ? "?" : ""));
    const auto payload = core::parse_json(row.payload);
    ASSERT_TRUE(payload) << payload.error();
    // The result nests an optional in a Result: an error carries the reason, and an empty optional
    // means the key gave no value.
    const auto read = read_arg_value(kCommand, row.spec, *payload);
    if (row.reason != nullptr) {
      ASSERT_FALSE(read) << (read && *read ? (*read)->dump() : "none");
      EXPECT_EQ(read.error(), row.reason);
      continue;
    }
    ASSERT_TRUE(read) << read.error();
    // Compares the compact JSON text of the value read with the row's value column, using "none"
    // for an empty optional.
    EXPECT_EQ(*read ? core::to_compact_json(**read) : "none", row.value);
  }
}

TEST(CommandArgs, ABytesPayloadFailsEveryReadArgumentButNotTheHandles) {
  // A bytes payload has no keys to read, so even an optional argument fails here, with a message
  // naming the key.
  const auto bytes = read_arg_value(kCommand, kOptString, core::Json(), PayloadForm::Bytes);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "command probe_command expected a value for key k but the IPC call used a bytes payload");
  // The Db kind takes nothing from the payload, so it succeeds with an empty optional.
  const auto db = read_arg_value(kCommand, ArgSpec{"db", ArgType::Db}, core::Json(), PayloadForm::Bytes);
  ASSERT_TRUE(db);
  EXPECT_FALSE(*db);
}

// Declaration order is the order in which CommandArgs::read checks the specs.
constexpr ArgSpec kThree[] = {
    {"db", ArgType::Db},
    {"projectId", ArgType::String},
    {"limit", ArgType::U32, true},
    {"detail", ArgType::Bool, true},
};

TEST(CommandArgs, TheFirstFailingArgumentIsTheWholeAnswer) {
  // projectId is missing and both limit and detail are bad, yet only the first failing spec,
  // projectId, is reported. Its reason is wrapped as "invalid args `key` for command `name`: ".
  const auto read = CommandArgs::read(kCommand, kThree, core::Json{{"limit", -1}, {"detail", "yes"}});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "invalid args `projectId` for command `probe_command`: command probe_command missing "
                          "required key projectId");

  // Once projectId is given, limit becomes the first failure and the bad detail is never
  // mentioned.
  const auto second = CommandArgs::read(kCommand, kThree, core::Json{{"projectId", "p"}, {"limit", -1}, {"detail", "yes"}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            "invalid args `limit` for command `probe_command`: invalid value: integer `-1`, expected u32");
}

TEST(CommandArgs, ReadValuesComeBackTypedAndExtraKeysAndDbAreIgnored) {
  // The payload's db key is ignored because the Db spec reads nothing, and the undeclared extra
  // key is neither read nor refused.
  const auto read =
      CommandArgs::read(kCommand, kThree, core::Json{{"projectId", "p"}, {"db", "other.db"}, {"extra", 1}, {"limit", 7}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->text("projectId"), "p");
  // The U32 limit comes back through the u64 accessor, and the optional detail that was left out
  // reads as nullopt.
  EXPECT_EQ(read->optional_u64("limit"), 7u);
  EXPECT_EQ(read->optional_flag("detail"), std::nullopt);
  EXPECT_FALSE(read->value("db"));
  // Asking for a key that no spec declared throws logic_error instead of returning an empty value.
  EXPECT_THROW((void)read->text("undeclared"), std::logic_error);
}

}  // namespace command_args_test
}  // namespace talmosk::shell
