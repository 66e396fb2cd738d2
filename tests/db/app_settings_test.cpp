/*
 * Tests the settings table: set_app_setting upserts one row per key with its value and updated_at
 * text, and is_debug_full_run_traces_enabled trims Unicode white space and accepts true in any
 * letter case or exactly 1.
 */
#include "db/app_settings.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace app_settings_test {

TEST(AppSettings, UpsertKeepsOneRowWithTheLatestValueAndTime) {
  auto test_db = talmosk::testing::open_test_db();
  AppDb& db = **test_db;
  EXPECT_EQ(*get_app_setting(db, "native_provider_http"), std::nullopt);
  // The second write replaces the value and the time in the same row, so one row remains, with
  // updated_at 200.
  ASSERT_TRUE(set_app_setting(db, "native_provider_http", " true ", "100"));
  ASSERT_TRUE(set_app_setting(db, "native_provider_http", "false", "200"));
  EXPECT_EQ(**get_app_setting(db, "native_provider_http"), "false");
  auto lock = db.lock();
  auto row = lock->connection().prepare("SELECT count(*), max(updated_at) FROM app_settings");
  ASSERT_TRUE(*row->step());
  EXPECT_EQ(*row->integer(0), 1);
  EXPECT_EQ(*row->text(1), "200");
}

TEST(AppSettings, DebugFullRunTracesFlagConvention) {
  auto test_db = talmosk::testing::open_test_db();
  AppDb& db = **test_db;
  EXPECT_FALSE(is_debug_full_run_traces_enabled(db));  // missing
  // Each row overwrites the same key before the flag is read, so each result reflects only that
  // value; yes, 01, tru and truex stay off.
  const std::pair<const char*, bool> cases[] = {
      {"true", true}, {"  TRUE \n", true}, {"TrUe", true}, {"1", true}, {"\u00A01\u3000", true},
      {"yes", false}, {"01", false},       {"false", false}, {"", false}, {"truex", false}, {"tru", false},
  };
  for (const auto& [value, expected] : cases) {
    ASSERT_TRUE(set_app_setting(db, kDebugFullRunTracesKey, value, "1"));
    EXPECT_EQ(is_debug_full_run_traces_enabled(db), expected) << '"' << value << '"';
  }
}

}  // namespace app_settings_test
}  // namespace talmosk::db
