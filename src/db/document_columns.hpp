// One engine for the stores that keep a JSON document as one row: a table of
// fields says which document key goes to which column and how its value is
// turned into the column and back. The statements take their column order
// from the same table (column_list in db/sql_text.hpp), so binding, selecting
// and mapping a row can never disagree.
//
// Tables are constant data; the functions hold no state and are safe from
// any thread (a Statement itself belongs to one connection).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/sqlite.hpp"

namespace talmosk::db {

// How one document key is stored.
enum class ColumnKind : std::uint8_t {
  // A string; missing or not a string stores `fallback`. Read back as text.
  Text,
  // A signed 64-bit JSON integer; missing or anything else stores 0.
  Integer,
  // A string or NULL. Read back: the key only when the column holds text;
  // NULL or a value that is not text leaves the key out.
  OptionalText,
  // A string or NULL. Read back: the text, or JSON null for NULL.
  NullableText,
  // Any JSON value as compact text; missing stores `fallback`. Read back
  // parsed, unreadable text as an empty object.
  JsonText,
  // Any JSON value as compact text; missing stores `fallback`. Read back:
  // text blank after trimming Unicode white space reads as `fallback`
  // parsed, text that does not parse fails the read with "Invalid <column>:
  // <parser message>" (a damaged row is reported, never read as empty).
  CheckedJsonText,
  // A JSON boolean stored as 1 or 0; missing or not a boolean stores 0.
  // Read back true for any non-zero integer.
  Flag,
};

struct DocumentColumn {
  std::string_view key;
  std::string_view column;
  ColumnKind kind;
  std::string_view fallback = {};
};

// Binds each field of `document` to ?first_index, ?first_index + 1, ... in
// table order.
Result<void> bind_document_columns(Statement& statement, std::span<const DocumentColumn> columns,
                                   const core::Json& document, int first_index = 1);

// The document of the current row of a statement that selected
// column_list(columns) first, in table order. Fails when a text or integer
// column cannot be read.
Result<core::Json> map_document_row(const Statement& row, std::span<const DocumentColumn> columns);

// Every remaining row of such a statement, mapped in order; the first step or
// mapping error fails the whole read.
Result<std::vector<core::Json>> collect_document_rows(Statement& statement, std::span<const DocumentColumn> columns);

}  // namespace talmosk::db
