/*
 * Tests the table-driven mapping between a JSON document and SQL columns. kColumns gives each
 * document key its column name, a kind and an optional fallback. column_list,
 * numbered_placeholders, bind_document_columns and map_document_row all read that same array, so
 * the insert, the select and the mapping line up by position. The table is created without column
 * types, so tests can plant values of the wrong kind.
 */
#include "db/document_columns.hpp"

#include <array>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/sql_text.hpp"

namespace talmosk::db {
namespace document_columns_test {

using core::Json;

// One column per kind. The Text column falls back to "unnamed", and the JsonText column falls back
// to an empty object.
constexpr std::array<DocumentColumn, 5> kColumns{{
    {"name", "name", ColumnKind::Text, "unnamed"},
    {"count", "count", ColumnKind::Integer},
    {"profileId", "profile_id", ColumnKind::OptionalText},
    {"chapterId", "chapter_id", ColumnKind::NullableText},
    {"meta", "meta_json", ColumnKind::JsonText, "{}"},
}};

class DocumentColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened) << opened.error();
    // connection_ stays empty if the open fails, and the ASSERT before this line ends the test
    // first.
    connection_.emplace(std::move(*opened));
    // No column types: a row may hold what an older writer left there.
    ASSERT_TRUE(connection_->execute_batch("CREATE TABLE docs (" + column_list(kColumns) + ")"));
  }

  // Stores `document` through the table and reads it back.
  Json round_trip(const Json& document) {
    // The placeholder count comes from kColumns.size(), so the binding by position matches the
    // column list.
    auto insert = connection_->prepare("INSERT INTO docs (" + column_list(kColumns) + ") VALUES (" +
                                       numbered_placeholders(kColumns.size()) + ")");
    EXPECT_TRUE(insert);
    EXPECT_TRUE(bind_document_columns(*insert, kColumns, document));
    EXPECT_TRUE(insert->execute());
    return read_back().value();
  }

  Result<Json> read_back() {
    auto select = connection_->prepare("SELECT " + column_list(kColumns) + " FROM docs");
    EXPECT_TRUE(select);
    // A step error is treated like no row, and either one fails the test.
    EXPECT_TRUE(select->step().value_or(false));
    return map_document_row(*select, kColumns);
  }

  std::optional<Connection> connection_;
};

TEST_F(DocumentColumns, EachKindStoresAndReadsBackByItsRule) {
  const struct {
    Json document;
    Json expected;
  } rows[] = {
      {Json{{"name", "n"}, {"count", 3}, {"profileId", "p"}, {"chapterId", "c"}, {"meta", {{"b", 5.0}}}},
       Json{{"name", "n"}, {"count", 3}, {"profileId", "p"}, {"chapterId", "c"}, {"meta", {{"b", 5.0}}}}},
      // Missing keys: the fallback text, 0, no key, null, the fallback document.
      {Json::object(), Json{{"name", "unnamed"}, {"count", 0}, {"chapterId", nullptr}, {"meta", Json::object()}}},
      // Values of another kind count as missing; any JSON value is metadata.
      {Json{{"name", 1}, {"count", 2.5}, {"profileId", false}, {"chapterId", 7}, {"meta", "text"}},
       Json{{"name", "unnamed"}, {"count", 0}, {"chapterId", nullptr}, {"meta", "text"}}},
      {Json{{"name", "n"}, {"meta", Json::array({1})}},
       Json{{"name", "n"}, {"count", 0}, {"chapterId", nullptr}, {"meta", Json::array({1})}}},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(connection_->execute_batch("DELETE FROM docs"));
    EXPECT_EQ(round_trip(row.document), row.expected) << row.document.dump();
  }
}

TEST_F(DocumentColumns, ColumnsAnOlderWriterFilledWithOtherKinds) {
  // 42 sits in the optional text column and invalid JSON sits in the metadata column. Both read as
  // their fallbacks instead of failing the row.
  ASSERT_TRUE(connection_->execute_batch("INSERT INTO docs VALUES ('n', 1, 42, 'c', 'not json')"));
  EXPECT_EQ(read_back().value(), (Json{{"name", "n"}, {"count", 1}, {"chapterId", "c"}, {"meta", Json::object()}}))
      << "an optional text column holding a number reads as never set";

  ASSERT_TRUE(connection_->execute_batch("DELETE FROM docs; INSERT INTO docs VALUES ('n', 1, NULL, 42, '{}')"));
  EXPECT_FALSE(read_back().has_value()) << "a nullable text column holding a number is an error";
  // A number in the Text name column, and below, text in the Integer count column, make the whole
  // row fail to map.
  ASSERT_TRUE(connection_->execute_batch("DELETE FROM docs; INSERT INTO docs VALUES (5, 1, NULL, NULL, '{}')"));
  EXPECT_FALSE(read_back().has_value());
  ASSERT_TRUE(connection_->execute_batch("DELETE FROM docs; INSERT INTO docs VALUES ('n', 'x', NULL, NULL, '{}')"));
  EXPECT_FALSE(read_back().has_value());
}

}  // namespace document_columns_test
}  // namespace talmosk::db
