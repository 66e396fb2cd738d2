#include "db/design_sessions.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/clock.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace design_sessions_test {

using core::Json;

class DesignSessionStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_app_db_at(dir_.path() / "app.db");
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
  }
  talmosk::testing::TempDir dir_;
  std::unique_ptr<AppDb> db_;
};

TEST_F(DesignSessionStore, UpsertValidatesAndKeepsCreationTime) {
  core::ManualClock clock(core::SystemTime(std::chrono::milliseconds(1000)));
  core::ScopedClock scoped(clock);
  const Json document = Json::parse(R"({"sessionId":" s1 ","projectId":"p","threadId":"t","activeCheckpointId":"   ",
                                        "status":3})");
  auto first = upsert_design_session_row(*db_, document);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->at("state"), document);
  EXPECT_EQ(first->at("createdAt"), "1000");
  clock.advance(std::chrono::milliseconds(5));
  auto second = upsert_design_session_row(*db_, document);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->at("createdAt"), "1000");
  EXPECT_EQ(second->at("updatedAt"), "1005");
  EXPECT_EQ(*get_design_session_row(*db_, "s1"), *second);
  EXPECT_EQ(*get_design_session_row(*db_, "nope"), Json::parse(R"({"state":null})"));

  struct Case {
    const char* document;
    const char* error;
  };
  const Case cases[] = {
      {R"([1])", "design session sessionId is required"},
      {R"({"sessionId":"s","threadId":"t"})", "design session projectId is required"},
      {R"({"sessionId":"s","projectId":"p","threadId":" "})", "design session threadId is required"},
      {R"({"sessionId":"s","projectId":"p","threadId":"t","status":"paused"})", "Invalid design session status: paused"},
      {R"({"sessionId":"s","projectId":"p","threadId":"t","entrySurface":"Editor"})",
       "Invalid design session entrySurface: Editor"},
  };
  for (const Case& c : cases) {
    auto refused = upsert_design_session_row(*db_, Json::parse(c.document));
    ASSERT_FALSE(refused) << c.document;
    EXPECT_EQ(refused.error(), c.error);
  }
  EXPECT_EQ(get_design_session_row(*db_, "  ").error(), "design session id is required");
}

TEST_F(DesignSessionStore, CheckpointsKeepTheFirstOfANodeRun) {
  Json checkpoint = Json::parse(R"({"checkpointId":"c1","sessionId":"s","threadId":"t","nodeId":"",
                                    "nodeRunId":"s:act:0","state":null,"createdAt":"10"})");
  auto first = insert_design_session_checkpoint(*db_, checkpoint);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->at("checkpoint").at("state").is_null());
  Json again = checkpoint;
  again["checkpointId"] = "c2";
  again["state"] = Json{{"x", 1}};
  auto second = insert_design_session_checkpoint(*db_, again);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->at("checkpoint").at("checkpointId"), "c1");

  Json clash = checkpoint;
  clash["nodeRunId"] = "other";
  EXPECT_FALSE(insert_design_session_checkpoint(*db_, clash));

  Json later = checkpoint;
  later["checkpointId"] = "c3";
  later["nodeRunId"] = "s:act:1";
  later["createdAt"] = "9";
  ASSERT_TRUE(insert_design_session_checkpoint(*db_, later));
  auto listed = list_design_session_checkpoints(*db_, "s");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->at("checkpoints").size(), 2U);
  EXPECT_EQ(listed->at("checkpoints")[0].at("checkpointId"), "c1");  // "10" sorts before "9"

  EXPECT_EQ(insert_design_session_checkpoint(*db_, Json::parse(R"({"checkpointId":"x","sessionId":"s",
      "threadId":"t","nodeId":"n","nodeRunId":"r"})")).error(), "design checkpoint state is required");
  EXPECT_EQ(insert_design_session_checkpoint(*db_, Json::parse("[]")).error(),
            "design checkpoint checkpointId is required");
  EXPECT_EQ(delete_design_session_checkpoints(*db_, "s")->at("deleted"), 2);
  EXPECT_EQ(delete_design_session_checkpoints(*db_, "s")->at("deleted"), 0);
  EXPECT_EQ(*get_design_session_checkpoint(*db_, "s", "s:act:0"), Json::parse(R"({"checkpoint":null})"));
}

TEST_F(DesignSessionStore, BlankStoredStateFailsEveryRead) {
  ASSERT_TRUE(db_->with_connection([](Connection& c) -> Result<void> {
    auto done = c.execute("INSERT INTO design_sessions (id, project_id, thread_id, state_json, created_at, "
                          "updated_at) VALUES ('b', 'p', 't', '  ', '1', '1')");
    if (!done) return core::fail(done.error());
    return {};
  }));
  EXPECT_EQ(get_design_session_row(*db_, "b").error(), "design session state_json is empty");
  EXPECT_EQ(get_design_session_state_member(*db_, "b", "x").error(), "design session state_json is empty");
}

// The one-member read answers what the whole document holds there, numbers
// as they were spelt, and nothing for a missing row, member or object.
TEST_F(DesignSessionStore, OneMemberReadsAsTheWholeDocument) {
  struct Case {
    const char* state_json;
    const char* member;  // nullptr: nothing
  };
  const Case cases[] = {
      {R"({"g":5})", "5"},
      {R"({"g":18446744073709551615})", "18446744073709551615"},
      {R"({"g":-3})", "-3"},
      {R"({"g":2.5e3})", "2500.0"},
      {R"({"g":null})", "null"},
      {R"({"g":{"a":[1,"x"]}})", R"({"a":[1,"x"]})"},
      {R"({"other":1})", nullptr},
      {R"([{"g":1}])", nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(db_->with_connection([&](Connection& connection) -> Result<void> {
      auto done = connection.execute("INSERT OR REPLACE INTO design_sessions (id, project_id, thread_id, state_json, "
                                     "created_at, updated_at) VALUES ('m', 'p', 't', ?1, '1', '1')",
                                     std::string(c.state_json));
      if (!done) return core::fail(done.error());
      return {};
    }));
    auto member = get_design_session_state_member(*db_, " m ", "g");
    ASSERT_TRUE(member) << c.state_json << ": " << member.error();
    if (c.member == nullptr) {
      EXPECT_FALSE(*member) << c.state_json;
    } else {
      ASSERT_TRUE(*member) << c.state_json;
      EXPECT_EQ(**member, Json::parse(c.member)) << c.state_json;
      EXPECT_EQ(**member, get_design_session_row(*db_, "m")->at("state").at("g")) << c.state_json;
    }
  }
  EXPECT_FALSE(*get_design_session_state_member(*db_, "missing", "g"));
  EXPECT_EQ(get_design_session_state_member(*db_, " ", "g").error(), "design session id is required");
}

// The writes without a read-back store what the upsert and the insert store.
TEST_F(DesignSessionStore, WritesWithoutReadBackStoreTheSame) {
  const Json document = Json::parse(R"({"sessionId":" w ","projectId":"p","threadId":"t","status":"failed"})");
  auto written = write_design_session_row(*db_, document);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, "w");
  EXPECT_EQ(get_design_session_row(*db_, "w")->at("state"), document);
  EXPECT_EQ(write_design_session_row(*db_, Json::parse(R"({"sessionId":"w"})")).error(),
            "design session projectId is required");

  Json checkpoint = Json::parse(R"({"checkpointId":"c1","sessionId":"w","threadId":"t","nodeId":"act",
                                    "nodeRunId":"w:act:0","state":{"x":1},"createdAt":"10"})");
  EXPECT_EQ(write_design_session_checkpoint(*db_, checkpoint), true);
  checkpoint["checkpointId"] = "c2";
  EXPECT_EQ(write_design_session_checkpoint(*db_, checkpoint), false);
  auto stored = get_design_session_checkpoint(*db_, "w", "w:act:0");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("checkpoint").at("checkpointId"), "c1");
  EXPECT_EQ(stored->at("checkpoint").at("state"), Json::parse(R"({"x":1})"));
}

TEST_F(DesignSessionStore, CheckpointAndRowAreWrittenTogetherOrNotAtAll) {
  const Json session = Json::parse(R"({"sessionId":"s","projectId":"p","threadId":"t","activeCheckpointId":"c1"})");
  const Json checkpoint = Json::parse(R"({"checkpointId":"c1","sessionId":"s","threadId":"t","nodeId":"act",
                                          "nodeRunId":"s:act:0","createdAt":"10"})");
  // The texts are what is stored; the documents only give the columns.
  auto written = write_design_session_checkpoint_and_row(*db_, checkpoint, R"({"at":"checkpoint"})", session,
                                                         R"({"at":"session"})");
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(*written);
  EXPECT_EQ(get_design_session_row(*db_, "s")->at("state"), Json::parse(R"({"at":"session"})"));
  const Json stored = get_design_session_checkpoint(*db_, "s", "s:act:0")->at("checkpoint");
  EXPECT_EQ(stored.at("checkpointId"), "c1");
  EXPECT_EQ(stored.at("state"), Json::parse(R"({"at":"checkpoint"})"));

  // A node run that has its checkpoint keeps it; the row is still written.
  Json again = checkpoint;
  again["checkpointId"] = "c2";
  written = write_design_session_checkpoint_and_row(*db_, again, "{}", session, R"({"at":"later"})");
  ASSERT_TRUE(written) << written.error();
  EXPECT_FALSE(*written);
  EXPECT_EQ(get_design_session_row(*db_, "s")->at("state"), Json::parse(R"({"at":"later"})"));

  // Either document refused: nothing written.
  Json blank_session = session;
  blank_session["threadId"] = " ";
  Json third = checkpoint;
  third["checkpointId"] = "c3";
  third["nodeRunId"] = "s:act:1";
  EXPECT_EQ(write_design_session_checkpoint_and_row(*db_, third, "{}", blank_session, "{}").error(),
            "design session threadId is required");
  Json no_node = third;
  no_node.erase("nodeId");
  EXPECT_EQ(write_design_session_checkpoint_and_row(*db_, no_node, "{}", session, "{}").error(),
            "design checkpoint nodeId is required");
  EXPECT_EQ(get_design_session_checkpoint(*db_, "s", "s:act:1")->at("checkpoint"), nullptr);

  // The checkpoint's insert fails after the row's write: the write is undone.
  auto refuse = db_->with_connection([](Connection& connection) {
    return connection.execute_batch(
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON design_session_checkpoints "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  });
  ASSERT_TRUE(refuse) << refuse.error();
  auto failed = write_design_session_checkpoint_and_row(*db_, third, "{}", session, R"({"at":"lost"})");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("refused"), std::string::npos) << failed.error();
  EXPECT_EQ(get_design_session_checkpoint(*db_, "s", "s:act:1")->at("checkpoint"), nullptr);
  EXPECT_EQ(get_design_session_row(*db_, "s")->at("state"), Json::parse(R"({"at":"later"})"));
}

TEST_F(DesignSessionStore, StoredTextIsComparedByteForByte) {
  ASSERT_TRUE(write_design_session_checkpoint_and_row(
      *db_, Json::parse(R"({"checkpointId":"c","sessionId":"s","threadId":"t","nodeId":"n","nodeRunId":"r"})"), "{}",
      Json::parse(R"({"sessionId":"s","projectId":"p","threadId":"t"})"), R"({"a":1,"b":"\u00e9"})"));
  EXPECT_TRUE(*design_session_state_is(*db_, " s ", R"({"a":1,"b":"\u00e9"})"));
  EXPECT_FALSE(*design_session_state_is(*db_, "s", R"({"a":1,"b":"é"})"));  // the same document, other text
  EXPECT_FALSE(*design_session_state_is(*db_, "s", R"({"a":1,"b":"\u00e9"} )"));
  EXPECT_FALSE(*design_session_state_is(*db_, "other", "{}"));
  EXPECT_EQ(design_session_state_is(*db_, " ", "{}").error(), "design session id is required");
}

}  // namespace design_sessions_test
}  // namespace talmosk::db
