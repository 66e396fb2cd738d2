// The one record reader: turns a parsed JSON value into a typed record by a
// table of the record's fields, with the exact error texts every caller
// shows ("missing field `x`", "invalid type: integer `5`, expected a string",
// "invalid length 2, expected struct X with 4 elements", "unknown variant
// `x`, expected `a` or `b`", ...).
//
// A record type is described once, as data:
//
//   constexpr std::array<core::Field<SaveProjectInput>, 2> kFields{{
//       core::field<&SaveProjectInput::path>("path", core::Presence::Required),
//       core::field<&SaveProjectInput::series>("series", core::Presence::Optional),
//   }};
//   core::Result<SaveProjectInput> read = core::read_record<SaveProjectInput>(value, "SaveProjectInput", kFields);
//
// The fields are listed in declaration order, which is also the element
// order of the array form. A value is read as follows.
//  - A JSON object: its members are visited in ascending byte order of their
//    keys (the order `Json` holds them in); a key is matched byte for byte to
//    a field's `key` or `alias`; an unknown key is skipped with its value;
//    the matched value is read by the field's reader and the first failure
//    ends the read. A second member for a field already filled (through its
//    alias) fails with "duplicate field `<key>`". Then the first Required
//    field left unfilled fails with "missing field `<key>`".
//  - A JSON array: element i is read into field i. When it ends early, the
//    first field left that is not Optional fails with "invalid length <i>,
//    expected struct <Name> with <N> elements" ("1 element" for one field).
//    After every element was read, a longer array than the table fails with
//    "invalid length <count>, expected fewer elements in array".
//  - Anything else fails with "invalid type: <found>, expected struct <Name>".
// A field that is not read keeps the value it has in `Record{}`: give the
// member its default in the record's declaration.
//
// Member readers (`read_member(out, value)`) convert one member value by the
// C++ type of the field: std::string ("a string"), bool ("a boolean"),
// std::uint32_t ("u32"), std::uint64_t ("u64"), std::int64_t ("i64"),
// double ("f64"), Json (anything; a non-finite float becomes null),
// std::optional<T> (null is absent, else T) and std::vector<T> ("a
// sequence", elements read in order, the first failing element fails the
// list). A record or enumeration type nested in another joins in by an
// overload `core::Result<void> read_member(T& out, const core::Json& value)`
// declared in T's own namespace (found by argument-dependent lookup), usually
// one line over read_record_into or read_variant.
//
// Enumerations are read by their wire names (read_variant): a JSON string
// naming a value, or an object with exactly one member whose key names it
// and whose value is null.
//
// Everything here is stateless: field tables are constant data and every
// function is safe from any thread. Readers copy what they keep out of the
// value; the value is not changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::core {

// How a field may be missing.
enum class Presence : std::uint8_t {
  // Must be a member of an object and be reached by an array.
  Required,
  // May be missing from an object and from a short array.
  Optional,
  // May be missing from an object, but an array must reach it.
  KeyedOptional,
};

// The shape of a field's value, outermost first: `std::optional<std::vector<
// std::string>>` is {optional, list, text}. Field tables carry it so that a
// table can be checked against the record vocabulary when it is compiled
// (core/graph_records.hpp).
enum class ValueKind : std::uint8_t {
  text,
  boolean,
  u32,
  u64,
  i64,
  f64,
  json,
  record,
  enumeration,
  optional,
  list,
  other,  // a C++ type no member reader of this file covers
};

struct FieldKind {
  std::array<ValueKind, 4> chain{};
  // 0 for a field read by a reader of its own, whose shape is not known.
  std::uint8_t length = 0;
  constexpr bool operator==(const FieldKind&) const = default;
};

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

constexpr FieldKind wrap_kind(ValueKind wrapper, FieldKind inner) {
  FieldKind out{};
  if (inner.length == 0 || inner.length >= inner.chain.size()) return FieldKind{{ValueKind::other}, 1};
  out.chain[0] = wrapper;
  for (std::size_t i = 0; i < inner.length; ++i) out.chain[i + 1] = inner.chain[i];
  out.length = static_cast<std::uint8_t>(inner.length + 1);
  return out;
}
}  // namespace detail

// The kind of a member of C++ type T, as read by the member readers below.
template <class T>
constexpr FieldKind kind_of() {
  if constexpr (detail::IsOptional<T>::value) {
    return detail::wrap_kind(ValueKind::optional, kind_of<typename T::value_type>());
  } else if constexpr (detail::IsVector<T>::value) {
    return detail::wrap_kind(ValueKind::list, kind_of<typename T::value_type>());
  } else {
    ValueKind base = ValueKind::other;
    if constexpr (std::is_same_v<T, std::string>) base = ValueKind::text;
    else if constexpr (std::is_same_v<T, bool>) base = ValueKind::boolean;
    else if constexpr (std::is_same_v<T, std::uint32_t>) base = ValueKind::u32;
    else if constexpr (std::is_same_v<T, std::uint64_t>) base = ValueKind::u64;
    else if constexpr (std::is_same_v<T, std::int64_t>) base = ValueKind::i64;
    else if constexpr (std::is_same_v<T, double>) base = ValueKind::f64;
    else if constexpr (std::is_same_v<T, Json>) base = ValueKind::json;
    else if constexpr (std::is_enum_v<T>) base = ValueKind::enumeration;
    else if constexpr (std::is_class_v<T>) base = ValueKind::record;
    return FieldKind{{base}, 1};
  }
}

// One field of a record: its key, its presence, how its value is read into
// the record, an alternative key the field is also read from, and the shape
// of its value (left empty by a table that gives a reader of its own).
template <class Record>
struct Field {
  std::string_view key;
  Presence presence;
  Result<void> (*read)(Record& record, const Json& value);
  std::string_view alias = {};
  FieldKind kind = {};
};

// --- error texts -----------------------------------------------------------

// "invalid type: <found>, expected <expected>".
std::string invalid_type_text(const Json& found, std::string_view expected);
// "invalid value: <found>, expected <expected>".
std::string invalid_value_text(const Json& found, std::string_view expected);
// "missing field `<key>`".
std::string missing_field_text(std::string_view key);
// "duplicate field `<key>`".
std::string duplicate_field_text(std::string_view key);
// "invalid length <position>, expected struct <record_name> with <field_count> elements".
std::string short_array_text(std::size_t position, std::string_view record_name, std::size_t field_count);
// "invalid length <length>, expected fewer elements in array".
std::string long_array_text(std::size_t length);
// The names as the unknown-variant text lists them: "`a`", "`a` or `b`",
// "one of `a`, `b`, `c`" (nothing for no names).
std::string expected_names_text(std::span<const std::string_view> names);
// "unknown variant `<text>`, expected <names>".
std::string unknown_variant_text(std::string_view text, std::span<const std::string_view> names);

// --- member readers ----------------------------------------------------------

Result<void> read_member(std::string& out, const Json& value);
Result<void> read_member(bool& out, const Json& value);
Result<void> read_member(std::uint32_t& out, const Json& value);
Result<void> read_member(std::uint64_t& out, const Json& value);
Result<void> read_member(std::int64_t& out, const Json& value);
Result<void> read_member(double& out, const Json& value);
Result<void> read_member(Json& out, const Json& value);
template <class T>
Result<void> read_member(std::optional<T>& out, const Json& value);
template <class T>
Result<void> read_member(std::vector<T>& out, const Json& value);

template <class T>
Result<void> read_member(std::optional<T>& out, const Json& value) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T read{};
  if (auto done = read_member(read, value); !done) return done;
  out = std::move(read);
  return {};
}

template <class T>
Result<void> read_member(std::vector<T>& out, const Json& value) {
  if (!value.is_array()) return fail(invalid_type_text(value, "a sequence"));
  std::vector<T> items;
  items.reserve(value.size());
  for (const Json& element : value) {
    T item{};
    if (auto done = read_member(item, element); !done) return done;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

// The index in `names` of the name a JSON value gives, by the enumeration
// rules: a string equal to a name, or an object whose one member has a name
// as its key and null as its value. The errors: "unknown variant ...",
// "invalid type: <found>, expected unit" (a member value that is not null),
// "invalid value: map, expected map with a single key", and "invalid type:
// <found>, expected string or map" for any other value.
Result<std::size_t> read_variant_index(const Json& value, std::span<const std::string_view> names);

// Reads an enumeration whose values are 0, 1, ... in the order of `names`.
template <class Enum>
Result<void> read_variant(Enum& out, const Json& value, std::span<const std::string_view> names) {
  auto index = read_variant_index(value, names);
  if (!index) return fail(index.error());
  out = static_cast<Enum>(*index);
  return {};
}

// --- fields ------------------------------------------------------------------

namespace detail {
template <class M>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
  using Record = R;
  using Type = T;
};
}  // namespace detail

// The field that reads member `Member` with its type's member reader.
template <auto Member>
constexpr Field<typename detail::MemberPointer<decltype(Member)>::Record> field(std::string_view key,
                                                                                  Presence presence,
                                                                                  std::string_view alias = {}) {
  using Record = typename detail::MemberPointer<decltype(Member)>::Record;
  using Type = typename detail::MemberPointer<decltype(Member)>::Type;
  return {key, presence, [](Record& record, const Json& value) { return read_member(record.*Member, value); },
          alias, kind_of<Type>()};
}

// The index of the field that `key` names (its key or its alias), if any.
template <class Record>
std::optional<std::size_t> field_index(std::type_identity_t<std::span<const Field<Record>>> fields,
                                       std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key || (!fields[i].alias.empty() && fields[i].alias == key)) return i;
  }
  return std::nullopt;
}

// --- records -----------------------------------------------------------------

// Reads `value` into `record` by `fields` (the rules at the top of this
// file). `record` should hold the defaults of the fields that may be
// missing; on failure it may be partly filled.
template <class Record>
Result<void> read_record_into(Record& record, const Json& value, std::string_view record_name,
                              std::type_identity_t<std::span<const Field<Record>>> fields) {
  const std::size_t count = fields.size();
  if (value.is_object()) {
    std::vector<bool> filled(count, false);
    for (auto member = value.begin(); member != value.end(); ++member) {
      const auto index = field_index<Record>(fields, member.key());
      if (!index) continue;
      if (filled[*index]) return fail(duplicate_field_text(fields[*index].key));
      if (auto done = fields[*index].read(record, member.value()); !done) return done;
      filled[*index] = true;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!filled[i] && fields[i].presence == Presence::Required) return fail(missing_field_text(fields[i].key));
    }
    return {};
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i < value.size()) {
        if (auto done = fields[i].read(record, value[i]); !done) return done;
      } else if (fields[i].presence != Presence::Optional) {
        return fail(short_array_text(i, record_name, count));
      }
    }
    if (value.size() > count) return fail(long_array_text(value.size()));
    return {};
  }
  return fail(invalid_type_text(value, "struct " + std::string(record_name)));
}

// Reads a record from `value`, starting from `Record{}`; nothing partial
// comes out on failure. `Record` is named at the call:
// `read_record<SaveProjectInput>(value, "SaveProjectInput", kFields)`.
template <class Record>
Result<Record> read_record(const Json& value, std::string_view record_name,
                           std::type_identity_t<std::span<const Field<Record>>> fields) {
  Record record{};
  if (auto done = read_record_into(record, value, record_name, fields); !done) return fail(done.error());
  return record;
}

}  // namespace talmosk::core
