// The chat store's stored forms: defaults, JSON columns, the foreign key,
// ownership and the proposal summaries of the extraction queue.
#include <gtest/gtest.h>

#include "db/chat_store.hpp"
#include "db/world_extraction_proposals.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace chat_store_test {

using core::Json;

// Opens a fresh test database for each test; db_ is declared after test_db_, so it is initialised
// from the handle that is already open.
class ChatStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<testing::TestDb> test_db_ = testing::open_test_db();
  AppDb& db_ = **test_db_;
};

TEST_F(ChatStoreTest, DefaultsAndJsonColumnsReadBack) {
  // Fields of the wrong type fall back to defaults: a non-boolean archived reads back false, and a
  // numeric title becomes New thread.
  ASSERT_TRUE(insert_chat_thread(db_, {{"id", "t1"}, {"projectId", "p"}, {"archived", "yes"}, {"title", 3}}));
  const Json thread = *get_chat_thread(db_, "t1");
  EXPECT_EQ(thread, (Json{{"id", "t1"}, {"projectId", "p"}, {"title", "New thread"}, {"projectType", "translation"},
                          {"pinnedChapterId", nullptr}, {"archived", false}, {"createdAt", ""}, {"updatedAt", ""}}));

  ASSERT_TRUE(append_chat_message(db_, {{"id", "m1"}, {"threadId", "t1"}, {"contextManifest", nullptr}, {"createdAt", "5"}}));
  // m2 gives no createdAt, so it is stored as an empty string, and its numeric runId reads back
  // null.
  ASSERT_TRUE(append_chat_message(db_, {{"id", "m2"}, {"threadId", "t1"}, {"role", "assistant"}, {"runId", 4}}));
  ASSERT_TRUE(db_.with_connection([](Connection& c) -> Result<void> {
    // Writing text that is not JSON straight into harness_json shows that it reads back as an
    // empty object.
    auto changed = c.execute("UPDATE chat_messages SET harness_json = 'not json' WHERE id = 'm2'");
    if (!changed) return core::fail(changed.error());
    return {};
  }));
  const auto messages = *select_thread_messages(db_, "t1", 10);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["id"], "m2");  // created "" sorts before "5"
  EXPECT_EQ(messages[0]["harness"], Json::object());
  EXPECT_EQ(messages[0]["runId"], nullptr);
  // A message that omits contextManifest reads back an empty object, while m1's explicit null
  // stays null.
  EXPECT_EQ(messages[0]["contextManifest"], Json::object());
  EXPECT_EQ(messages[1]["role"], "user");
  EXPECT_EQ(messages[1]["contextManifest"], nullptr);
  EXPECT_EQ((*get_chat_thread(db_, "t1"))["updatedAt"], "");  // touched by the last message

  // A message naming a missing thread is refused, and counting by role for that thread gives 0
  // instead of an error.
  EXPECT_FALSE(append_chat_message(db_, {{"id", "m3"}, {"threadId", "no-thread"}}));
  EXPECT_EQ(*count_thread_messages_by_role(db_, "no-thread", "user"), 0);
  EXPECT_FALSE(insert_chat_thread(db_, {{"id", "t1"}}));  // duplicate id
  EXPECT_EQ(check_chat_thread_owner(db_, "t1", "other").error(), "Chat thread does not belong to this project.");
  // After archiving, the owner check reports the thread as not found, though get_chat_thread still
  // returns it with archived true.
  ASSERT_TRUE(set_chat_thread_archived(db_, "t1", "9"));
  EXPECT_EQ(check_chat_thread_owner(db_, "t1", "p").error(), "Chat thread not found.");
  EXPECT_EQ((*get_chat_thread(db_, "t1"))["archived"], true);
}

TEST_F(ChatStoreTest, ExtractionProposalSummaries) {
  ASSERT_TRUE(db_.with_connection([](Connection& c) -> Result<void> {
    // The rows mix shapes: w1 has an extra entry field and two evidence items, w2 is rejected and
    // has JSON of the wrong kinds, and w3 has empty JSON.
    auto changed = c.execute_batch(
        "INSERT INTO world_extraction_proposals (id, project_id, chapter_id, run_id, status, entry_json, "
        "evidence_json, harness_json, created_at, updated_at) VALUES "
        "('w1', 'p', 'c1', NULL, 'pending', '{\"name\":\"Ann\",\"extra\":1}', "
        "'[{\"kind\":\"source_quote\",\"text\":\"t\"},{\"quote\":\"second\"}]', '{\"ok\":true,\"issues\":null}', '1', '2'),"
        "('w2', 'p', 'c1', 'r', 'rejected', '[]', '{}', 'bad', '1', '3'),"
        "('w3', 'p', 'c2', 'r', 'pending', '{}', '[]', '{}', '1', '4')");
    return changed;
  }));
  const auto pending = *list_world_extraction_proposal_rows(db_, "p", "pending");
  ASSERT_EQ(pending.size(), 2u);
  // w3 comes before w1; both have created_at 1, with updated_at 4 against 2.
  EXPECT_EQ(pending[0]["id"], "w3");
  const Json& first = pending[1];
  EXPECT_EQ(first["entry"]["name"], "Ann");
  EXPECT_FALSE(first["entry"].contains("extra"));
  EXPECT_EQ(first["entry"]["type"], nullptr);
  // Only the source_quote item remains, with quote filled from its text; the item holding only a
  // quote is dropped.
  EXPECT_EQ(first["evidence"], (Json::array({{{"kind", "source_quote"}, {"quote", "t"}, {"text", "t"}}})));
  EXPECT_EQ(first["harness"]["issues"], nullptr);
  // A harness without reasons gains an empty reasons array, and issues stays null.
  EXPECT_EQ(first["harness"]["reasons"], Json::array());
  EXPECT_EQ(first["runId"], nullptr);
  EXPECT_EQ(pending[0]["evidence"], Json::array());
  EXPECT_EQ(list_world_extraction_proposal_rows(db_, "p", std::nullopt)->size(), 2u);  // not the rejected one
}

}  // namespace chat_store_test
}  // namespace talmosk::db
