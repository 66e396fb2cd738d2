/*
 * Tests read_record and read_variant. read_record fills a struct from a table of Field entries,
 * each built from a member pointer, a name and a Presence. read_variant maps a string to an enum
 * through a name table. A record reads from an object by key or from an array by field order.
 * Every failure is checked against its exact message text, and fields the input omits keep the
 * struct's own defaults.
 */
#include "core/record_reader.hpp"

#include <array>

#include <gtest/gtest.h>

namespace talmosk::core {
namespace record_reader_test {

enum class Mood : std::uint8_t { Calm, Stormy, Misty };
enum class Side : std::uint8_t { Left, Right };
enum class Only : std::uint8_t { Single };

// Names follow enum order: the name at index i reads as the enumerator with value i, so "misty"
// gives Mood::Misty.
constexpr std::array<std::string_view, 3> kMoodNames{"calm", "stormy", "misty"};
constexpr std::array<std::string_view, 2> kSideNames{"left", "right"};
constexpr std::array<std::string_view, 1> kOnlyNames{"single"};

// Lets the record reader read Mood members through the name table, as the mood rows below show.
Result<void> read_member(Mood& out, const Json& value) { return read_variant(out, value, kMoodNames); }

struct Inner {
  std::string name;
  // With two fields, the array form ["y"] fills name alone and leaves round empty.
  std::optional<std::uint32_t> round;
};

// round is Optional, so an Inner given only a name reads without error.
constexpr std::array<Field<Inner>, 2> kInnerFields{{
    field<&Inner::name>("name", Presence::Required),
    field<&Inner::round>("round", Presence::Optional),
}};

// Used for each element of Sample::items, so an Inner error such as round 1.5 surfaces from inside
// the list.
Result<void> read_member(Inner& out, const Json& value) {
  return read_record_into<Inner>(out, value, "Inner", kInnerFields);
}

// The initialisers are the defaults a read keeps when a field is absent, for example count 7 and
// label "none".
struct Sample {
  std::string id;
  bool ok = false;
  std::uint32_t count = 7;
  std::optional<std::string> note;
  std::vector<Inner> items;
  Mood mood = Mood::Calm;
  Json extra;
  std::int64_t delta = 0;
  std::uint64_t size = 0;
  double ratio = 0;
  std::string label = "none";
};

// Table order is array-form order. KeyedOptional lets note be null, leaving it empty, whereas
// Optional fields such as count refuse null. label also accepts legacyLabel, and giving both is a
// duplicate field.
constexpr std::array<Field<Sample>, 11> kSampleFields{{
    field<&Sample::id>("id", Presence::Required),
    field<&Sample::ok>("ok", Presence::Required),
    field<&Sample::count>("count", Presence::Optional),
    field<&Sample::note>("note", Presence::KeyedOptional),
    field<&Sample::items>("items", Presence::Optional),
    field<&Sample::mood>("mood", Presence::Optional),
    field<&Sample::extra>("extra", Presence::Optional),
    field<&Sample::delta>("delta", Presence::Optional),
    field<&Sample::size>("size", Presence::Optional),
    field<&Sample::ratio>("ratio", Presence::Optional),
    field<&Sample::label>("label", Presence::Optional, "legacyLabel"),
}};

// Json::parse throws on bad text, so every input here is well-formed JSON.
Result<Sample> read_sample(std::string_view text) {
  return read_record<Sample>(Json::parse(text), "Sample", kSampleFields);
}

// Unknown keys are skipped, and the first failure in key order is the one reported. As an array,
// one or two elements are too few and twelve too many, while four suffice; elements are read
// before the length is judged. An enum takes its exact lower-case name, or a one-key map whose
// value is null, so "Calm" is refused.
TEST(RecordReader, RefusesWithTheExactText) {
  const struct {
    const char* json;
    const char* error;
  } rows[] = {
      {R"({})", "missing field `id`"},
      {R"({"id":"a","unknown":{"x":[1]}})", "missing field `ok`"},
      {R"({"id":5,"ok":true})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","ok":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"ok":1,"id":2})", "invalid type: integer `2`, expected a string"},  // keys are visited in byte order
      {R"({"ok":true})", "missing field `id`"},
      {R"({"id":"a","ok":true,"count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":"a","ok":true,"count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"a","ok":true,"count":3.0})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"id":"a","ok":true,"count":null})", "invalid type: null, expected u32"},
      {R"({"id":"a","ok":true,"note":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"id":"a","ok":true,"items":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"id":"a","ok":true,"items":[{"name":"n"},{"name":"m","round":1.5}]})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"id":"a","ok":true,"items":[[]]})", "invalid length 0, expected struct Inner with 2 elements"},
      {R"({"id":"a","ok":true,"items":[7]})", "invalid type: integer `7`, expected struct Inner"},
      {R"({"id":"a","ok":true,"mood":"sunny"})", "unknown variant `sunny`, expected one of `calm`, `stormy`, `misty`"},
      {R"({"id":"a","ok":true,"mood":"Calm"})", "unknown variant `Calm`, expected one of `calm`, `stormy`, `misty`"},
      {R"({"id":"a","ok":true,"mood":{"stormy":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"id":"a","ok":true,"mood":{"fog":null}})", "unknown variant `fog`, expected one of `calm`, `stormy`, `misty`"},
      {R"({"id":"a","ok":true,"mood":{}})", "invalid value: map, expected map with a single key"},
      {R"({"id":"a","ok":true,"mood":{"calm":null,"misty":null}})", "invalid value: map, expected map with a single key"},
      {R"({"id":"a","ok":true,"mood":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"id":"a","ok":true,"mood":null})", "invalid type: null, expected string or map"},
      {R"({"id":"a","ok":true,"delta":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"a","ok":true,"delta":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"id":"a","ok":true,"size":-2})", "invalid value: integer `-2`, expected u64"},
      {R"({"id":"a","ok":true,"size":"2"})", "invalid type: string \"2\", expected u64"},
      {R"({"id":"a","ok":true,"ratio":"x"})", "invalid type: string \"x\", expected f64"},
      {R"({"id":"a","ok":true,"label":"x","legacyLabel":"y"})", "duplicate field `label`"},
      {R"({"id":"a\"b\\c\nd\u0001","ok":1})", "invalid type: integer `1`, expected a boolean"},
      {R"("text")", "invalid type: string \"text\", expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample"},
      {R"(2.5)", "invalid type: floating point `2.5`, expected struct Sample"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 11 elements"},
      {R"(["a",true])", "invalid length 3, expected struct Sample with 11 elements"},  // count may be left off
      {R"(["a",true,1,null,[],"calm",null,0,0,0,"l","extra"])", "invalid length 12, expected fewer elements in array"},
      {R"(["a",true,1,null,[],"rainy",null,0,0,0,"l","extra"])",
       "unknown variant `rainy`, expected one of `calm`, `stormy`, `misty`"},  // elements are read before the length
      {R"([null,true,1,null])", "invalid type: null, expected a string"},
  };
  for (const auto& row : rows) {
    const auto read = read_sample(row.json);
    ASSERT_FALSE(read.has_value()) << row.json;
    EXPECT_EQ(read.error(), row.error) << row.json;
  }
}

// The object form with every field given. items mix the object and array forms of Inner, an
// integer ratio reads as 3.0, extra keeps its float kind, legacyLabel fills label, and the unknown
// "skipped" key is ignored. count, delta and size reach the limits of their types.
TEST(RecordReader, ReadsBothFormsKeepingDefaults) {
  const auto full = read_sample(
      R"({"id":"a","ok":true,"count":4294967295,"note":"n","items":[{"name":"x","round":2},["y"]],)"
      R"("mood":{"misty":null},"extra":5.0,"delta":-9223372036854775808,"size":18446744073709551615,)"
      R"("ratio":3,"legacyLabel":"old","skipped":[null]})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->count, 4294967295u);
  EXPECT_EQ(full->note, "n");
  ASSERT_EQ(full->items.size(), 2u);
  EXPECT_EQ(full->items[0].round, 2u);
  EXPECT_EQ(full->items[1].name, "y");
  EXPECT_FALSE(full->items[1].round.has_value());
  EXPECT_EQ(full->mood, Mood::Misty);
  EXPECT_TRUE(full->extra.is_number_float()) << "a JSON value keeps its number kind";
  EXPECT_EQ(full->delta, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(full->size, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(full->ratio, 3.0);
  EXPECT_EQ(full->label, "old") << "the alternative key fills the field";

  // Only the required fields are given, plus a null note.
  const auto least = read_sample(R"({"id":"a","ok":false,"note":null})");
  ASSERT_TRUE(least.has_value()) << least.error();
  EXPECT_EQ(least->count, 7u) << "a missing field keeps the record's default";
  EXPECT_FALSE(least->note.has_value());
  EXPECT_EQ(least->mood, Mood::Calm);
  EXPECT_EQ(least->label, "none");
  EXPECT_TRUE(least->extra.is_null());

  // Four elements fill id, ok, count and note by position; the seven later fields keep their
  // defaults.
  const auto short_array = read_sample(R"(["b",true,2,null])");
  ASSERT_TRUE(short_array.has_value()) << short_array.error();
  EXPECT_EQ(short_array->id, "b");
  EXPECT_EQ(short_array->count, 2u);
  EXPECT_TRUE(short_array->items.empty());
}

// read_member for a Json field turns an infinity into null rather than storing it.
TEST(RecordReader, NonFiniteFloatsBecomeNullInJsonMembers) {
  Json extra;
  ASSERT_TRUE(core::read_member(extra, Json(std::numeric_limits<double>::infinity())));
  EXPECT_TRUE(extra.is_null());
}

// The wording depends on how many names there are: one name stands alone, two are joined by "or",
// and three are listed after "one of".
TEST(RecordReader, VariantNamesAreListedByCount) {
  const struct {
    std::span<const std::string_view> names;
    const char* error;
  } rows[] = {
      {kOnlyNames, "unknown variant `x`, expected `single`"},
      {kSideNames, "unknown variant `x`, expected `left` or `right`"},
      {kMoodNames, "unknown variant `x`, expected one of `calm`, `stormy`, `misty`"},
  };
  for (const auto& row : rows) {
    const auto read = read_variant_index(Json("x"), row.names);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), row.error);
  }
  Side side = Side::Left;
  ASSERT_TRUE(read_variant(side, Json("right"), kSideNames));
  EXPECT_EQ(side, Side::Right);
}

struct Single {
  std::string value;
};

// A one-field record says "1 element", not "elements".
TEST(RecordReader, OneFieldRecordsSayElement) {
  constexpr std::array<Field<Single>, 1> fields{{field<&Single::value>("value", Presence::Required)}};
  const auto read = read_record<Single>(Json::array(), "Single", fields);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "invalid length 0, expected struct Single with 1 element");
}

}  // namespace record_reader_test
}  // namespace talmosk::core
