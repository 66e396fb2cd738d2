// The vocabulary of the graph records, generated from data/graph_records.def:
// for every record read from a graph's JSON its keys in declaration order
// with their presence and value kind, and for every enumeration its wire
// names in order.
//
// Enumeration readers take their names from here:
//
//   constexpr auto kStatusNames = core::graph_enumeration_names("ConsultStatus");
//
// and every field table is checked against its record where it is defined,
// so that a table cannot drift from the vocabulary without failing the build:
//
//   static_assert(core::GraphRecordCheck<core::graph_record_drift(kTraceFields, "ConsultTrace")>::ok);
//
// A failing check names the drift and the field's position in the compiler's
// message ("GraphRecordCheck<GraphRecordDrift{RecordDrift::presence, 3}>").
// A field read by a reader of its own (no `core::field<...>`) has its key and
// presence checked, not its kind. Everything here is constant data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/record_reader.hpp"

namespace talmosk::core {

struct GraphFieldRow {
  std::string_view record;
  std::string_view key;
  Presence presence;
  std::string_view kind;  // "[optional] [list] base", base: text, bool, u32, u64, i64, f64, json, enum X, record X
  std::string_view alias;
};

struct GraphRecordRow {
  std::string_view name;
  std::string_view owner;
};

struct GraphEnumerationRow {
  std::string_view name;
  std::span<const std::string_view> names;
};

namespace graph_enumeration_wire_names {
#define GRAPH_RECORD(name, owner)
#define GRAPH_FIELD(record, key, presence, kind, alias)
#define GRAPH_ENUM(name, ...) inline constexpr std::string_view name[] = {__VA_ARGS__};
#include "core/data/graph_records.def"
#undef GRAPH_RECORD
#undef GRAPH_FIELD
#undef GRAPH_ENUM
}  // namespace graph_enumeration_wire_names

inline constexpr GraphFieldRow kGraphFieldRows[] = {
#define GRAPH_RECORD(name, owner)
#define GRAPH_FIELD(record, key, presence, kind, alias) GraphFieldRow{#record, key, Presence::presence, kind, alias},
#define GRAPH_ENUM(name, ...)
#include "core/data/graph_records.def"
#undef GRAPH_RECORD
#undef GRAPH_FIELD
#undef GRAPH_ENUM
};

inline constexpr GraphRecordRow kGraphRecordRows[] = {
#define GRAPH_RECORD(name, owner) GraphRecordRow{#name, owner},
#define GRAPH_FIELD(record, key, presence, kind, alias)
#define GRAPH_ENUM(name, ...)
#include "core/data/graph_records.def"
#undef GRAPH_RECORD
#undef GRAPH_FIELD
#undef GRAPH_ENUM
};

inline constexpr GraphEnumerationRow kGraphEnumerationRows[] = {
#define GRAPH_RECORD(name, owner)
#define GRAPH_FIELD(record, key, presence, kind, alias)
#define GRAPH_ENUM(name, ...) GraphEnumerationRow{#name, graph_enumeration_wire_names::name},
#include "core/data/graph_records.def"
#undef GRAPH_RECORD
#undef GRAPH_FIELD
#undef GRAPH_ENUM
};

// The fields of a record in declaration order; empty for a name not in the
// vocabulary.
constexpr std::span<const GraphFieldRow> graph_record_fields(std::string_view record) {
  const std::span<const GraphFieldRow> rows(kGraphFieldRows);
  std::size_t first = 0;
  while (first < rows.size() && rows[first].record != record) ++first;
  std::size_t last = first;
  while (last < rows.size() && rows[last].record == record) ++last;
  return rows.subspan(first, last - first);
}

// The wire names of an enumeration in order; empty for a name not in the
// vocabulary.
constexpr std::span<const std::string_view> graph_enumeration_names(std::string_view enumeration) {
  for (const GraphEnumerationRow& row : kGraphEnumerationRows) {
    if (row.name == enumeration) return row.names;
  }
  return {};
}

// The shape a vocabulary kind text describes; {other} for a text that does
// not follow the grammar. "optional list record X" is {optional, list, record}.
constexpr FieldKind parse_graph_field_kind(std::string_view text) {
  constexpr FieldKind kMalformed{{ValueKind::other}, 1};
  FieldKind kind{};
  bool based = false;
  while (!text.empty()) {
    const std::size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (based || kind.length == kind.chain.size()) return kMalformed;
    ValueKind value = ValueKind::other;
    if (word == "optional") value = ValueKind::optional;
    else if (word == "list") value = ValueKind::list;
    else if (word == "text") value = ValueKind::text;
    else if (word == "bool") value = ValueKind::boolean;
    else if (word == "u32") value = ValueKind::u32;
    else if (word == "u64") value = ValueKind::u64;
    else if (word == "i64") value = ValueKind::i64;
    else if (word == "f64") value = ValueKind::f64;
    else if (word == "json") value = ValueKind::json;
    else if (word == "enum" || word == "record") {
      // The type's name follows and is the last word.
      if (text.empty() || text.find(' ') != std::string_view::npos) return kMalformed;
      value = word == "enum" ? ValueKind::enumeration : ValueKind::record;
      text = {};
    } else {
      return kMalformed;
    }
    kind.chain[kind.length++] = value;
    based = value != ValueKind::optional && value != ValueKind::list;
  }
  return based ? kind : kMalformed;
}

// The record or enumeration a kind text names ("ConsultTrace" for "optional
// record ConsultTrace"); empty when it names none.
constexpr std::string_view graph_field_kind_type(std::string_view text) {
  for (std::string_view marker : {std::string_view("enum "), std::string_view("record ")}) {
    const std::size_t at = text.find(marker);
    if (at != std::string_view::npos) return text.substr(at + marker.size());
  }
  return {};
}

enum class RecordDrift : std::uint8_t {
  none,
  unknown_record,  // the name is not in the vocabulary
  field_count,     // the table has more or fewer fields; position: the first field not in both
  key,
  alias,
  presence,
  kind,
};

// How a field table differs from its record in the vocabulary: the first
// difference met, by field position. A structural type, so that it can name
// the drift in a template argument.
struct GraphRecordDrift {
  RecordDrift what = RecordDrift::none;
  std::size_t position = 0;
};

// Compares a field table (a std::array or span of core::Field) with the
// record `name` of the vocabulary.
template <class Fields>
constexpr GraphRecordDrift graph_record_drift(const Fields& fields, std::string_view name) {
  const std::span<const GraphFieldRow> rows = graph_record_fields(name);
  if (rows.empty()) return {RecordDrift::unknown_record, 0};
  const std::size_t count = rows.size() < fields.size() ? rows.size() : fields.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (fields[i].key != rows[i].key) return {RecordDrift::key, i};
    if (fields[i].alias != rows[i].alias) return {RecordDrift::alias, i};
    if (fields[i].presence != rows[i].presence) return {RecordDrift::presence, i};
    if (fields[i].kind.length != 0 && fields[i].kind != parse_graph_field_kind(rows[i].kind)) {
      return {RecordDrift::kind, i};
    }
  }
  if (rows.size() != fields.size()) return {RecordDrift::field_count, count};
  return {};
}

// `static_assert(GraphRecordCheck<graph_record_drift(fields, "Name")>::ok)`:
// a drift fails the build with the drift in the instantiation's name.
template <GraphRecordDrift Drift>
struct GraphRecordCheck {
  static_assert(Drift.what == RecordDrift::none, "a field table differs from its record in core/data/graph_records.def");
  static constexpr bool ok = Drift.what == RecordDrift::none;
};

}  // namespace talmosk::core
