/*
 * Moves a JSON document's members to and from SQL columns described by a span of DocumentColumn.
 * bind_document_columns binds each field to consecutive parameters from first_index;
 * map_document_row reads result columns from 0 in the same span order into a new object;
 * collect_document_rows steps a statement to its end and maps each row. The span's order must
 * match the statement's parameter and column order. Each ColumnKind chooses a member's default
 * when it is missing and how the column's text becomes JSON again.
 */
#include "db/document_columns.hpp"

#include <string>

#include "core/unicode.hpp"

namespace talmosk::db {
namespace {

// Missing members take defaults: Text the field's fallback, Integer 0, Flag false. The two
// optional kinds bind string_at's optional as it comes. The JSON kinds bind the member's compact
// text, or the fallback text when it is missing.
Result<void> bind_column(Statement& statement, int index, const core::Json& document, const DocumentColumn& field) {
  switch (field.kind) {
    case ColumnKind::Text:
      return statement.bind(index, core::string_at(document, field.key).value_or(std::string(field.fallback)));
    case ColumnKind::Integer:
      return statement.bind(index, core::i64_at(document, field.key).value_or(0));
    case ColumnKind::OptionalText:
    case ColumnKind::NullableText:
      return statement.bind(index, core::string_at(document, field.key));
    case ColumnKind::JsonText:
    case ColumnKind::CheckedJsonText: {
      const core::Json* value = core::find_key(document, field.key);
      return statement.bind(index, value ? core::to_compact_json(*value) : std::string(field.fallback));
    }
    case ColumnKind::Flag:
      return statement.bind(index, core::bool_at(document, field.key).value_or(false));
  }
  return {};
}

// Adds the column's value to `document` under the field's key, or leaves
// the key out where the kind says so.
Result<void> map_column(const Statement& row, int column, const DocumentColumn& field, core::Json& document) {
  const std::string key(field.key);
  switch (field.kind) {
    // OptionalText leaves the key out when the read gives no text, so a NULL column and a missing
    // member look the same.
    case ColumnKind::OptionalText: {
      auto value = row.nullable_text(column);
      if (value && *value) document[key] = std::move(**value);
      return {};
    }
    case ColumnKind::NullableText: {
      auto value = row.nullable_text(column);
      if (!value) return core::fail(value.error());
      // NullableText keeps the key and writes JSON null for a NULL column.
      document[key] = *value ? core::Json(std::move(**value)) : core::Json(nullptr);
      return {};
    }
    case ColumnKind::Integer: {
      auto value = row.integer(column);
      if (!value) return core::fail(value.error());
      document[key] = *value;
      return {};
    }
    case ColumnKind::Flag: {
      auto value = row.integer(column);
      if (!value) return core::fail(value.error());
      // Any nonzero integer reads as true, not only 1.
      document[key] = *value != 0;
      return {};
    }
    case ColumnKind::CheckedJsonText: {
      auto value = row.text(column);
      if (!value) return core::fail(value.error());
      // Blank text parses the field's fallback instead. A parse failure names the column: "Invalid
      // <column>: <parser error>".
      const std::string_view text = core::trim_white_space(*value);
      auto parsed = core::parse_json(text.empty() ? field.fallback : text);
      if (!parsed) return core::fail("Invalid " + std::string(field.column) + ": " + parsed.error());
      document[key] = std::move(*parsed);
      return {};
    }
    case ColumnKind::Text:
    case ColumnKind::JsonText: {
      auto value = row.text(column);
      if (!value) return core::fail(value.error());
      // JsonText goes through parse_json_or_empty_object and has no parse failure path here,
      // unlike CheckedJsonText.
      document[key] = field.kind == ColumnKind::JsonText ? core::parse_json_or_empty_object(*value)
                                                          : core::Json(std::move(*value));
      return {};
    }
  }
  return {};
}

}  // namespace

Result<void> bind_document_columns(Statement& statement, std::span<const DocumentColumn> columns,
                                   const core::Json& document, int first_index) {
  // Field i binds parameter first_index + i: with first_index 2 and three fields, that is ?2, ?3
  // and ?4.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (auto bound = bind_column(statement, first_index + static_cast<int>(i), document, columns[i]); !bound) {
      return bound;
    }
  }
  return {};
}

Result<core::Json> map_document_row(const Statement& row, std::span<const DocumentColumn> columns) {
  core::Json document = core::Json::object();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (auto mapped = map_column(row, static_cast<int>(i), columns[i], document); !mapped) {
      return core::fail(mapped.error());
    }
  }
  return document;
}

Result<std::vector<core::Json>> collect_document_rows(Statement& statement, std::span<const DocumentColumn> columns) {
  std::vector<core::Json> rows;
  for (;;) {
    auto stepped = statement.step();
    if (!stepped) return core::fail(stepped.error());
    // Stops at the first step with no row; a statement with no rows answers an empty vector.
    if (!*stepped) return rows;
    auto row = map_document_row(statement, columns);
    if (!row) return core::fail(row.error());
    rows.push_back(std::move(*row));
  }
}

}  // namespace talmosk::db
