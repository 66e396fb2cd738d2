/*
 * Tests the shared graph vocabulary: tables of records with their field rows, enumerations with
 * their names, and a small grammar of field-kind texts. One test checks the tables are consistent
 * and that every named type resolves. Another pins the rows that reader rules depend on.
 * parse_graph_field_kind turns kind text into a chain of value kinds, compared with kind_of<T> for
 * member types. graph_record_drift compares a record's field table, field by field, with the
 * vocabulary row of a named record, and reports what differs first and where. A compile-time check
 * uses it so a drifting table fails the build.
 */
#include "core/graph_records.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace talmosk::core {
namespace graph_records_test {

// Enumerations a record names whose values its owner keeps beside its own
// graph rather than in the shared vocabulary.
const std::set<std::string_view> kOwnersOwnEnumerations{"ConsultAgentLoopRole"};

TEST(GraphRecords, VocabularyHoldsEveryRecordAndEnumerationOnce) {
  // Pins the table sizes, so adding or removing a row must update this count on purpose.
  EXPECT_EQ(std::size(kGraphRecordRows), 44u);
  EXPECT_EQ(std::size(kGraphEnumerationRows), 20u);
  std::set<std::string_view> records;
  std::size_t field_rows = 0;
  for (const GraphRecordRow& record : kGraphRecordRows) {
    EXPECT_TRUE(records.insert(record.name).second) << record.name;
    const auto fields = graph_record_fields(record.name);
    EXPECT_FALSE(fields.empty()) << record.name;
    field_rows += fields.size();
    std::set<std::string_view> keys;
    for (const GraphFieldRow& field : fields) {
      EXPECT_TRUE(keys.insert(field.key).second) << record.name << "." << field.key;
      const FieldKind kind = parse_graph_field_kind(field.kind);
      // The last link of the chain is the base kind. A malformed text parses to a single other, as
      // in kMalformed below, so this catches kind texts the grammar cannot read.
      EXPECT_NE(kind.chain[kind.length - 1], ValueKind::other) << record.name << "." << field.key << ": " << field.kind;
      const std::string_view named = graph_field_kind_type(field.kind);
      if (named.empty()) continue;
      // A named type is valid if it resolves to a record with fields, an enumeration with names,
      // or one of the owner-kept enumerations above.
      const bool known = !graph_record_fields(named).empty() || !graph_enumeration_names(named).empty() ||
                         kOwnersOwnEnumerations.contains(named);
      EXPECT_TRUE(known) << record.name << "." << field.key << " names " << named;
    }
  }
  // Every field row belongs to a record row, and a record's rows stand together.
  EXPECT_EQ(field_rows, std::size(kGraphFieldRows));
  std::set<std::string_view> enumerations;
  for (const GraphEnumerationRow& enumeration : kGraphEnumerationRows) {
    EXPECT_TRUE(enumerations.insert(enumeration.name).second) << enumeration.name;
    // The set drops duplicates, so a size below the list's size means a repeated name.
    std::set<std::string_view> names(enumeration.names.begin(), enumeration.names.end());
    EXPECT_EQ(names.size(), enumeration.names.size()) << enumeration.name;
  }
}

TEST(GraphRecords, RowsTheReaderRulesDependOn) {
  // The one alternative key of the whole vocabulary.
  std::size_t aliases = 0;
  // Fields with no alternative key have an empty alias; exactly one field in all the rows has one.
  for (const GraphFieldRow& field : kGraphFieldRows) aliases += field.alias.empty() ? 0 : 1;
  EXPECT_EQ(aliases, 1u);
  const auto chat_act = graph_record_fields("ChatActSessionStartInput");
  ASSERT_EQ(chat_act.size(), 9u);
  EXPECT_EQ(chat_act[4].key, "chat_act_request");
  EXPECT_EQ(chat_act[4].alias, "legacyActReviseRequest");

  const auto milestone = graph_record_fields("ConsultTraceMilestone");
  ASSERT_EQ(milestone.size(), 5u);
  // Optional fields may be omitted from a short array. A KeyedOptional field may be absent, but an
  // array form must still reach its position.
  EXPECT_EQ(milestone[3].presence, Presence::Optional);       // `at`: may be left off a short array
  EXPECT_EQ(milestone[4].presence, Presence::KeyedOptional);  // `detail`: an array must reach it

  const auto counters = graph_record_fields("RunTracePerformanceCounters");
  ASSERT_EQ(counters.size(), 5u);
  EXPECT_EQ(counters[4].key, "egressScanMs");
  EXPECT_EQ(counters[4].kind, "optional i64");

  const std::pair<std::string_view, std::size_t> counts[] = {
      {"ProductionNodeId", 21}, {"ConsultNodeId", 14},    {"ConsultBranch", 7},     {"ConsultContinuationPhase", 2},
      {"ChatActNodeId", 11},    {"MaintenanceNodeId", 12}, {"IntakeStatus", 4},      {"ProposalPromotionStatus", 6},
  };
  for (const auto& [name, count] : counts) EXPECT_EQ(graph_enumeration_names(name).size(), count) << name;
  EXPECT_EQ(graph_enumeration_names("ConsultContinuationPhase")[1], "final");
  // An unknown name gives an empty span, not an error, which is how the first test tells records
  // and enumerations apart.
  EXPECT_TRUE(graph_enumeration_names("NoSuchEnumeration").empty());
  EXPECT_TRUE(graph_record_fields("NoSuchRecord").empty());
}

TEST(GraphRecords, KindTextsParseToTheShapesOfMemberTypes) {
  // Kind text is zero or more optional or list prefixes, then a base word; record and enum take
  // one type name. The named type does not enter the shape: any record type matches a record kind,
  // and any enum matches an enum kind.
  EXPECT_EQ(parse_graph_field_kind("optional list text"), (kind_of<std::optional<std::vector<std::string>>>()));
  EXPECT_EQ(parse_graph_field_kind("list record ProviderToolCall"), kind_of<std::vector<GraphRecordRow>>());
  EXPECT_EQ(parse_graph_field_kind("optional enum ConsultNodeId"), kind_of<std::optional<Presence>>());
  EXPECT_EQ(parse_graph_field_kind("optional i64"), kind_of<std::optional<std::int64_t>>());
  EXPECT_EQ(parse_graph_field_kind("json"), kind_of<Json>());
  EXPECT_EQ(parse_graph_field_kind("f64"), kind_of<double>());
  // Signedness is part of the shape, so u64 and i64 differ.
  EXPECT_NE(parse_graph_field_kind("optional u64"), kind_of<std::optional<std::int64_t>>());
  EXPECT_EQ(graph_field_kind_type("optional record ConsultTrace"), "ConsultTrace");
  // Only record and enum kinds name a type; all others give empty text.
  EXPECT_EQ(graph_field_kind_type("list json"), "");
  constexpr FieldKind kMalformed{{ValueKind::other}, 1};
  // Rejected forms are a prefix with no base, extra words after a base, a record with no name or
  // two names, an unknown base word, and a prefix after the base. Each gives the same single-other
  // result.
  for (std::string_view text : {"", "list", "optional", "text bool", "record", "record A B", "string", "text optional"}) {
    EXPECT_EQ(parse_graph_field_kind(text), kMalformed) << text;
  }
}

// A record shaped like ProviderRetryHints, with tables that drift from it.
struct Hints {
  std::optional<std::uint32_t> max_attempts;
  std::optional<std::uint64_t> budget_ms;
  std::optional<std::uint64_t> base_delay_ms;
  // Narrower than budget_ms, so a field bound to it under the same key is a kind drift.
  std::optional<std::uint32_t> narrow_budget_ms;
};

// Keys, order, presence and member kinds agree with the ProviderRetryHints row.
constexpr std::array<Field<Hints>, 3> kMatching{{
    field<&Hints::max_attempts>("maxAttempts", Presence::Optional),
    field<&Hints::budget_ms>("budgetMs", Presence::Optional),
    field<&Hints::base_delay_ms>("baseDelayMs", Presence::Optional),
}};
// The drift is a template argument, so the comparison runs at compile time and a mismatch stops
// the build.
static_assert(GraphRecordCheck<graph_record_drift(kMatching, "ProviderRetryHints")>::ok);

// Does nothing and succeeds; it only gives a field its own reader.
Result<void> read_hints_by_hand(Hints&, const Json&) { return {}; }

TEST(GraphRecords, DriftNamesTheFirstFieldThatDiffers) {
  constexpr std::array<Field<Hints>, 3> kSwapped{{kMatching[1], kMatching[0], kMatching[2]}};
  constexpr std::array<Field<Hints>, 3> kRequired{{
      kMatching[0], field<&Hints::budget_ms>("budgetMs", Presence::Required), kMatching[2]}};
  constexpr std::array<Field<Hints>, 3> kNarrow{{
      kMatching[0], field<&Hints::narrow_budget_ms>("budgetMs", Presence::Optional), kMatching[2]}};
  constexpr std::array<Field<Hints>, 3> kAliased{{
      kMatching[0], kMatching[1], field<&Hints::base_delay_ms>("baseDelayMs", Presence::Optional, "baseDelay")}};
  constexpr std::array<Field<Hints>, 2> kShort{{kMatching[0], kMatching[1]}};
  constexpr std::array<Field<Hints>, 4> kLong{{kMatching[0], kMatching[1], kMatching[2], kMatching[2]}};
  // A field read by its own reader has its key and presence checked, not its kind.
  constexpr std::array<Field<Hints>, 3> kOwnReader{{
      kMatching[0], {"budgetMs", Presence::Optional, read_hints_by_hand}, kMatching[2]}};
  constexpr std::array<Field<Hints>, 3> kOwnReaderRequired{{
      kMatching[0], {"budgetMs", Presence::Required, read_hints_by_hand}, kMatching[2]}};

  struct Case {
    const char* name;
    GraphRecordDrift drift;
    RecordDrift what;
    std::size_t position;
  };
  const Case cases[] = {
      {"matching", graph_record_drift(kMatching, "ProviderRetryHints"), RecordDrift::none, 0},
      {"order", graph_record_drift(kSwapped, "ProviderRetryHints"), RecordDrift::key, 0},
      {"presence", graph_record_drift(kRequired, "ProviderRetryHints"), RecordDrift::presence, 1},
      {"kind", graph_record_drift(kNarrow, "ProviderRetryHints"), RecordDrift::kind, 1},
      {"alias", graph_record_drift(kAliased, "ProviderRetryHints"), RecordDrift::alias, 2},
      {"fewer fields", graph_record_drift(kShort, "ProviderRetryHints"), RecordDrift::field_count, 2},
      {"more fields", graph_record_drift(kLong, "ProviderRetryHints"), RecordDrift::field_count, 3},
      {"own reader", graph_record_drift(kOwnReader, "ProviderRetryHints"), RecordDrift::none, 0},
      {"own reader, presence", graph_record_drift(kOwnReaderRequired, "ProviderRetryHints"), RecordDrift::presence, 1},
      {"another record", graph_record_drift(kMatching, "LocalSamplingHints"), RecordDrift::key, 0},
      {"unknown record", graph_record_drift(kMatching, "RetryHints"), RecordDrift::unknown_record, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.drift.what, c.what) << c.name;
    EXPECT_EQ(c.drift.position, c.position) << c.name;
  }
}

}  // namespace graph_records_test
}  // namespace talmosk::core
