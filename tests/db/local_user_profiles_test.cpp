/*
 * Exercises storing, loading and resetting the local user profile on a fresh test database whose
 * clock is fixed at 1,700,000,000,000 ms. Stored profiles come back as JSON with defaults filled
 * in, text fields trimmed and timestamps written as millisecond strings. Each test advances the
 * manual clock to see how createdAt and updatedAt change across updates, and checks that refused
 * input writes nothing.
 */
#include "db/local_user_profiles.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace local_user_profiles_test {

using core::Json;

class LocalUserProfiles : public ::testing::Test {
 protected:
  // Declared before test_db_ so the fixed clock is installed before the database is opened.
  core::ManualClock clock_{core::SystemTime(std::chrono::milliseconds(1'700'000'000'000))};
  core::ScopedClock scoped_{clock_};
  std::unique_ptr<talmosk::testing::TestDb> test_db_ = talmosk::testing::open_test_db();
  // A reference into test_db_, declared after it, so it is only valid while test_db_ lives.
  AppDb& db_ = **test_db_;
};

TEST_F(LocalUserProfiles, DefaultsTrimmingAndTheReturnedProfile) {
  // The outer result is the read; an inner empty optional means no profile row exists yet.
  EXPECT_EQ(*load_local_user_profile(db_), std::nullopt);
  auto stored = store_local_user_profile(db_, Json{{"displayName", "  Aye Aye  "}});
  ASSERT_TRUE(stored) << stored.error();
  // The display name is trimmed, the id falls back to local-default, locale to en, avatarPath to
  // null, and both times come from the clock.
  EXPECT_EQ(*stored, (Json{{"id", "local-default"},
                           {"displayName", "Aye Aye"},
                           {"locale", "en"},
                           {"avatarPath", nullptr},
                           {"createdAt", "1700000000000"},
                           {"updatedAt", "1700000000000"}}));
  EXPECT_EQ(**load_local_user_profile(db_), *stored);
}

TEST_F(LocalUserProfiles, UpdateKeepsCreatedAtAndBlankFieldsFallBack) {
  ASSERT_TRUE(store_local_user_profile(db_, Json{{"id", "u1"}, {"displayName", "First"}}));
  clock_.advance(std::chrono::seconds(5));
  auto updated = store_local_user_profile(
      db_, Json{{"id", "u1"}, {"displayName", "Second"}, {"locale", " de "}, {"avatarPath", ""}});
  ASSERT_TRUE(updated);
  // createdAt keeps the first store's time, while updatedAt moves 5 s on, to 1700000005000.
  EXPECT_EQ((*updated)["createdAt"], "1700000000000");
  EXPECT_EQ((*updated)["updatedAt"], "1700000005000");
  EXPECT_EQ((*updated)["displayName"], "Second");
  EXPECT_EQ((*updated)["locale"], "de");
  // An empty avatarPath is kept as "" rather than turned into null, unlike blank id and locale
  // below, which fall back to their defaults.
  EXPECT_EQ((*updated)["avatarPath"], "");

  clock_.advance(std::chrono::seconds(5));
  auto blank = store_local_user_profile(db_, Json{{"id", "   "}, {"displayName", "X"}, {"locale", "  "}});
  ASSERT_TRUE(blank);
  EXPECT_EQ((*blank)["id"], "local-default");
  EXPECT_EQ((*blank)["locale"], "en");
}

TEST_F(LocalUserProfiles, AnOlderUpdatedAtReturnsTheCurrentRowInstead) {
  // Caller-supplied updatedAt values are used here; the second, older one is not written, and even
  // with a different id the current row "new" comes back.
  ASSERT_TRUE(store_local_user_profile(db_, Json{{"id", "new"}, {"displayName", "Newer"}, {"updatedAt", "2000"}}));
  auto stored = store_local_user_profile(db_, Json{{"id", "old"}, {"displayName", "Older"}, {"updatedAt", "1000"}});
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["id"], "new");
}

TEST_F(LocalUserProfiles, DisplayNameIsRequiredAndNothingIsWritten) {
  // A missing name, a non-string name, a whitespace name and a non-object profile are all refused
  // with the same message.
  for (const Json& profile : {Json::object(), Json{{"displayName", 5}}, Json{{"displayName", " \t"}}, Json("x")}) {
    auto refused = store_local_user_profile(db_, profile);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Display name is required.");
  }
  EXPECT_EQ(*load_local_user_profile(db_), std::nullopt);
}

TEST_F(LocalUserProfiles, ResetRemovesEveryProfile) {
  ASSERT_TRUE(store_local_user_profile(db_, Json{{"id", "a"}, {"displayName", "A"}}));
  ASSERT_TRUE(store_local_user_profile(db_, Json{{"id", "b"}, {"displayName", "B"}}));
  ASSERT_TRUE(reset_local_user_profiles(db_));
  EXPECT_EQ(*load_local_user_profile(db_), std::nullopt);
}

}  // namespace local_user_profiles_test
}  // namespace talmosk::db
