/*
 * Tests the design session store against a real app database that the fixture opens in a temporary
 * directory for each test. Session rows are upserted or written from a JSON document and read back
 * whole, one member at a time, or compared in place. Checkpoints are inserted once per node run,
 * listed, fetched and deleted. Several tests plant rows with raw SQL through with_connection to
 * reach states the writers never produce. The later tests check that a session's large parts live
 * once in design_session_documents, with rows holding references to them, and that a row and its
 * checkpoint are written together or not at all.
 */
#include "db/design_sessions.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/clock.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace design_sessions_test {

using core::Json;

// Each test gets its own database file, so no rows carry over between tests.
class DesignSessionStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT_TRUE inside SetUp ends the test before its body runs when the database cannot be
    // opened, and it prints the error text.
    auto opened = open_app_db_at(dir_.path() / "app.db");
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
  }
  // dir_ is declared before db_, so db_ is destroyed first, because members are destroyed in
  // reverse order of declaration.
  talmosk::testing::TempDir dir_;
  std::unique_ptr<AppDb> db_;
};

TEST_F(DesignSessionStore, UpsertValidatesAndKeepsCreationTime) {
  // The manual clock starts at 1000 ms. Once the scoped clock is in place, the store's timestamps
  // come out as "1000", the millisecond count written as text.
  core::ManualClock clock(core::SystemTime(std::chrono::milliseconds(1000)));
  core::ScopedClock scoped(clock);
  // The padded " s1 " is trimmed for the id, which is why the read of "s1" below finds it. The
  // returned state is still the document exactly as given, spaces included. A blank
  // activeCheckpointId and a numeric status are both accepted here, while the string status
  // "paused" is refused below.
  const Json document = Json::parse(R"({"sessionId":" s1 ","projectId":"p","threadId":"t","activeCheckpointId":"   ",
                                        "status":3})");
  auto first = upsert_design_session_row(*db_, document);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->at("state"), document);
  EXPECT_EQ(first->at("createdAt"), "1000");
  // After 5 ms, a second upsert of the same id keeps createdAt at 1000 and moves updatedAt to
  // 1005.
  clock.advance(std::chrono::milliseconds(5));
  auto second = upsert_design_session_row(*db_, document);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->at("createdAt"), "1000");
  EXPECT_EQ(second->at("updatedAt"), "1005");
  EXPECT_EQ(*get_design_session_row(*db_, "s1"), *second);
  // An unknown id is not an error: the reply holds a null state.
  EXPECT_EQ(*get_design_session_row(*db_, "nope"), Json::parse(R"({"state":null})"));

  struct Case {
    const char* document;
    const char* error;
  };
  // Each case is refused with the first missing or invalid field. A non-object such as [1] lacks
  // every field, so sessionId is reported. A whitespace-only threadId counts as missing. status
  // and entrySurface values are checked, and "paused" and "Editor" are refused.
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
  // A blank id is refused on read, unlike an unknown one, which answers a null state.
  EXPECT_EQ(get_design_session_row(*db_, "  ").error(), "design session id is required");
}

TEST_F(DesignSessionStore, CheckpointsKeepTheFirstOfANodeRun) {
  // An empty nodeId and a null state are accepted here. A state key that is absent altogether is
  // refused further down.
  Json checkpoint = Json::parse(R"({"checkpointId":"c1","sessionId":"s","threadId":"t","nodeId":"",
                                    "nodeRunId":"s:act:0","state":null,"createdAt":"10"})");
  auto first = insert_design_session_checkpoint(*db_, checkpoint);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->at("checkpoint").at("state").is_null());
  // Same node run, new checkpointId and new state. The insert succeeds but answers the stored c1,
  // so the first checkpoint of a node run wins.
  Json again = checkpoint;
  again["checkpointId"] = "c2";
  again["state"] = Json{{"x", 1}};
  auto second = insert_design_session_checkpoint(*db_, again);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->at("checkpoint").at("checkpointId"), "c1");

  // Reusing checkpointId c1 under another node run is refused.
  Json clash = checkpoint;
  clash["nodeRunId"] = "other";
  EXPECT_FALSE(insert_design_session_checkpoint(*db_, clash));

  // A second node run whose createdAt looks earlier, used to show how the listing orders
  // checkpoints.
  Json later = checkpoint;
  later["checkpointId"] = "c3";
  later["nodeRunId"] = "s:act:1";
  later["createdAt"] = "9";
  ASSERT_TRUE(insert_design_session_checkpoint(*db_, later));
  auto listed = list_design_session_checkpoints(*db_, "s");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->at("checkpoints").size(), 2U);
  EXPECT_EQ(listed->at("checkpoints")[0].at("checkpointId"), "c1");  // "10" sorts before "9"

  // Only the state member is missing here, so a null state counts as present and a missing one
  // does not.
  EXPECT_EQ(insert_design_session_checkpoint(*db_, Json::parse(R"({"checkpointId":"x","sessionId":"s",
      "threadId":"t","nodeId":"n","nodeRunId":"r"})")).error(), "design checkpoint state is required");
  EXPECT_EQ(insert_design_session_checkpoint(*db_, Json::parse("[]")).error(),
            "design checkpoint checkpointId is required");
  // Deleting answers how many checkpoints it removed. A repeat finds none and reports 0 rather
  // than failing.
  EXPECT_EQ(delete_design_session_checkpoints(*db_, "s")->at("deleted"), 2);
  EXPECT_EQ(delete_design_session_checkpoints(*db_, "s")->at("deleted"), 0);
  // After the delete, fetching the node run answers a null checkpoint, not an error.
  EXPECT_EQ(*get_design_session_checkpoint(*db_, "s", "s:act:0"), Json::parse(R"({"checkpoint":null})"));
}

TEST_F(DesignSessionStore, BlankStoredStateFailsEveryRead) {
  // Plants a row whose state_json is only spaces, which the writers never store.
  ASSERT_TRUE(db_->with_connection([](Connection& c) -> Result<void> {
    auto done = c.execute("INSERT INTO design_sessions (id, project_id, thread_id, state_json, created_at, "
                          "updated_at) VALUES ('b', 'p', 't', '  ', '1', '1')");
    if (!done) return core::fail(done.error());
    return {};
  }));
  // Both the whole-row read and the one-member read refuse the blank text with the same message.
  EXPECT_EQ(get_design_session_row(*db_, "b").error(), "design session state_json is empty");
  EXPECT_EQ(get_design_session_state_member(*db_, "b", "x").error(), "design session state_json is empty");
}

// The one-member read answers what the whole document holds there, numbers
// as they were spelt, and nothing for a missing row, member or object.
TEST_F(DesignSessionStore, OneMemberReadsAsTheWholeDocument) {
  struct Case {
    const char* state_json;
    // A null member means the read must answer an empty optional.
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
      // INSERT OR REPLACE under the fixed id 'm' lets each case overwrite the row the previous one
      // left.
      auto done = connection.execute("INSERT OR REPLACE INTO design_sessions (id, project_id, thread_id, state_json, "
                                     "created_at, updated_at) VALUES ('m', 'p', 't', ?1, '1', '1')",
                                     std::string(c.state_json));
      if (!done) return core::fail(done.error());
      return {};
    }));
    // The padded id " m " is trimmed before the lookup.
    auto member = get_design_session_state_member(*db_, " m ", "g");
    ASSERT_TRUE(member) << c.state_json << ": " << member.error();
    if (c.member == nullptr) {
      EXPECT_FALSE(*member) << c.state_json;
    } else {
      ASSERT_TRUE(*member) << c.state_json;
      EXPECT_EQ(**member, Json::parse(c.member)) << c.state_json;
      // The one-member read must equal the same member taken from the whole-row read, so both
      // paths agree.
      EXPECT_EQ(**member, get_design_session_row(*db_, "m")->at("state").at("g")) << c.state_json;
    }
  }
  // A missing row answers an empty optional, not an error.
  EXPECT_FALSE(*get_design_session_state_member(*db_, "missing", "g"));
  EXPECT_EQ(get_design_session_state_member(*db_, " ", "g").error(), "design session id is required");
}

// The writes without a read-back store what the upsert and the insert store.
TEST_F(DesignSessionStore, WritesWithoutReadBackStoreTheSame) {
  const Json document = Json::parse(R"({"sessionId":" w ","projectId":"p","threadId":"t","status":"failed"})");
  // The write answers only the trimmed id, "w", without reading the row back.
  auto written = write_design_session_row(*db_, document);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, "w");
  EXPECT_EQ(get_design_session_row(*db_, "w")->at("state"), document);
  // The write refuses a document by the same rules and messages as the upsert.
  EXPECT_EQ(write_design_session_row(*db_, Json::parse(R"({"sessionId":"w"})")).error(),
            "design session projectId is required");

  Json checkpoint = Json::parse(R"({"checkpointId":"c1","sessionId":"w","threadId":"t","nodeId":"act",
                                    "nodeRunId":"w:act:0","state":{"x":1},"createdAt":"10"})");
  // The write answers true when it stored the checkpoint. Below, it answers false when the node
  // run already has one, and the stored c1 and its state stay.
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
  // Gives copies of the session document that differ only in their "at" member, so each check can
  // tell which write landed.
  auto with_at = [&](const char* at) {
    Json document = session;
    document["at"] = at;
    return document;
  };
  // The checkpoint stores its own document, not the row's "state" member.
  auto written = write_design_session_checkpoint_and_row(*db_, checkpoint, Json{{"at", "checkpoint"}},
                                                         with_at("session"));
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(*written);
  EXPECT_EQ(get_design_session_row(*db_, "s")->at("state"), with_at("session"));
  const Json stored = get_design_session_checkpoint(*db_, "s", "s:act:0")->at("checkpoint");
  EXPECT_EQ(stored.at("checkpointId"), "c1");
  EXPECT_EQ(stored.at("state"), Json::parse(R"({"at":"checkpoint"})"));

  // A node run that has its checkpoint keeps it; the row is still written.
  Json again = checkpoint;
  again["checkpointId"] = "c2";
  // An empty object is passed as the checkpoint state. It is not stored, because the node run
  // keeps c1.
  written = write_design_session_checkpoint_and_row(*db_, again, Json::object(), with_at("later"));
  ASSERT_TRUE(written) << written.error();
  EXPECT_FALSE(*written);
  EXPECT_EQ(get_design_session_row(*db_, "s")->at("state"), with_at("later"));

  // Either document refused: nothing written.
  Json blank_session = session;
  blank_session["threadId"] = " ";
  Json third = checkpoint;
  third["checkpointId"] = "c3";
  third["nodeRunId"] = "s:act:1";
  EXPECT_EQ(write_design_session_checkpoint_and_row(*db_, third, Json::object(), blank_session).error(),
            "design session threadId is required");
  Json no_node = third;
  no_node.erase("nodeId");
  EXPECT_EQ(write_design_session_checkpoint_and_row(*db_, no_node, Json::object(), session).error(),
            "design checkpoint nodeId is required");
  // Neither refusal left a checkpoint for the new node run s:act:1.
  EXPECT_EQ(get_design_session_checkpoint(*db_, "s", "s:act:1")->at("checkpoint"), nullptr);

  // The checkpoint's insert fails after the row's write: the write is undone.
  auto refuse = db_->with_connection([](Connection& connection) {
    // RAISE(ABORT) fails every checkpoint insert with the text 'refused', which the combined
    // write's error carries.
    return connection.execute_batch(
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON design_session_checkpoints "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  });
  ASSERT_TRUE(refuse) << refuse.error();
  auto failed = write_design_session_checkpoint_and_row(*db_, third, Json::object(), with_at("lost"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("refused"), std::string::npos) << failed.error();
  EXPECT_EQ(get_design_session_checkpoint(*db_, "s", "s:act:1")->at("checkpoint"), nullptr);
  // The row still holds "later", not "lost", so the row write was rolled back together with the
  // failed insert.
  EXPECT_EQ(get_design_session_row(*db_, "s")->at("state"), with_at("later"));
}

TEST_F(DesignSessionStore, StoredDocumentIsComparedWithoutReadingItBack) {
  const Json document = Json::parse(R"({"sessionId":"s","projectId":"p","threadId":"t","a":1,"b":"\u00e9"})");
  Json large = document;
  large["source"] = std::string(5000, 'x');
  for (const Json& stored : {document, large}) {
    ASSERT_TRUE(write_design_session_row(*db_, stored));
    // The padded id is trimmed here as in the reads.
    EXPECT_TRUE(*design_session_state_is(*db_, " s ", stored));
    Json other = stored;
    other["a"] = 2;
    EXPECT_FALSE(*design_session_state_is(*db_, "s", other));
  }
  Json other_part = large;
  other_part["source"] = std::string(5000, 'y');
  // The documents differ only inside the large member, and the comparison still sees it.
  EXPECT_FALSE(*design_session_state_is(*db_, "s", other_part));
  // An unknown session compares false rather than failing.
  EXPECT_FALSE(*design_session_state_is(*db_, "other", Json::object()));
  EXPECT_EQ(design_session_state_is(*db_, " ", Json::object()).error(), "design session id is required");
}

// The rows' own texts and the stored parts of a session, as stored.
struct StoredBytes {
  std::int64_t rows = 0;   // state_json of the session row and its checkpoints
  std::int64_t parts = 0;  // bodies of its stored parts
  // Number of part rows stored for the session.
  std::int64_t part_count = 0;
};

// Runs one query whose scalar subqueries sum byte lengths; CAST AS BLOB makes length count bytes
// rather than characters, and coalesce turns the sum over no rows into 0. A column that does not
// read as an integer is recorded as -1. A failed read is reported through EXPECT_TRUE, and the
// zeroed fields are returned.
StoredBytes stored_bytes(AppDb& db, const std::string& session_id) {
  StoredBytes bytes;
  auto read = db.with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare(
        "SELECT (SELECT coalesce(sum(length(CAST(state_json AS BLOB))), 0) FROM design_sessions WHERE id = ?1) + "
        "(SELECT coalesce(sum(length(CAST(state_json AS BLOB))), 0) FROM design_session_checkpoints "
        "WHERE session_id = ?1), "
        "(SELECT coalesce(sum(length(CAST(body AS BLOB))), 0) FROM design_session_documents WHERE session_id = ?1), "
        "(SELECT count(*) FROM design_session_documents WHERE session_id = ?1)");
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind(1, session_id); !bound) return bound;
    // A step error and a step that yields no row are both reported as "no row".
    if (auto stepped = statement->step(); !stepped || !*stepped) return core::fail("no row");
    bytes.rows = statement->integer(0).value_or(-1);
    bytes.parts = statement->integer(1).value_or(-1);
    bytes.part_count = statement->integer(2).value_or(-1);
    return {};
  });
  EXPECT_TRUE(read) << read.error();
  return bytes;
}

// A production-like document: a long source text and prompt, a World Bible of
// many small entries, and a trace that grows by one milestone per step.
Json large_session_document(const std::string& session_id, int milestones) {
  Json entries = Json::array();
  // One hundred entries of 80 repeated letters each, the letter cycling through a to z.
  for (int i = 0; i < 100; ++i) {
    entries.push_back({{"id", "entry-" + std::to_string(i)}, {"description", std::string(80, 'a' + i % 26)}});
  }
  Json trace = Json::array();
  // Each milestone differs only in its "at" number, so one more step appends one small object to
  // the trace.
  for (int i = 0; i < milestones; ++i) trace.push_back({{"nodeId", "node"}, {"status", "completed"}, {"detail", "step detail text"}, {"at", i}});
  return Json{{"sessionId", session_id},
              {"projectId", "p"},
              {"threadId", "t"},
              {"request", {{"sourceText", std::string(30000, 's')}}},
              {"prompt", std::string(40000, 'p')},
              {"productionLoop", {{"hydratedWorldBible", {{"entries", std::move(entries)}}}}},
              {"trace", {{"nodeMilestones", std::move(trace)}}}};
}

// Carries neither a state nor a createdAt, because the combined write takes the state as a
// separate argument. The step number makes each checkpointId and nodeRunId distinct, so every step
// adds a new checkpoint.
Json checkpoint_row(const std::string& session_id, int step) {
  return Json{{"checkpointId", session_id + "-c" + std::to_string(step)},
              {"sessionId", session_id},
              {"threadId", "t"},
              {"nodeId", "node"},
              {"nodeRunId", session_id + ":node:" + std::to_string(step)}};
}

// Every checkpoint and every save of a session refers to its large parts,
// which are stored once: a step that adds a milestone stores only what
// changed, and every read answers the whole document.
TEST_F(DesignSessionStore, LargePartsAreStoredOncePerSession) {
  // Step n writes a document with 40 + n milestones as both the checkpoint state and the row. The
  // parts stored after step 0 are the baseline for the growth check.
  const int kSteps = 20;
  std::int64_t parts_after_first = 0;
  for (int step = 0; step < kSteps; ++step) {
    const Json document = large_session_document("s", 40 + step);
    auto written = write_design_session_checkpoint_and_row(*db_, checkpoint_row("s", step), document, document);
    ASSERT_TRUE(written) << written.error();
    if (step == 0) parts_after_first = stored_bytes(*db_, "s").parts;
  }
  // The last step was 19, so the row holds 59 milestones.
  const Json last = large_session_document("s", 40 + kSteps - 1);
  EXPECT_EQ(get_design_session_row(*db_, "s")->at("state"), last);
  const Json checkpoints = list_design_session_checkpoints(*db_, "s")->at("checkpoints");
  ASSERT_EQ(checkpoints.size(), static_cast<std::size_t>(kSteps));
  // The fourth listed checkpoint holds its own 43-milestone document, not the latest one, so each
  // checkpoint reads back the version it was written with.
  EXPECT_EQ(checkpoints[3]["state"], large_session_document("s", 43));
  EXPECT_EQ(get_design_session_state_member(*db_, "s", "prompt")->value(), std::string(40000, 'p'));
  EXPECT_EQ(get_design_session_state_member(*db_, "s", "trace")->value(), last["trace"]);

  // The source text and the prompt each once; the rows hold only references.
  auto counted = db_->with_connection([](Connection& connection) -> Result<std::int64_t> {
    auto statement = connection.prepare(
        "SELECT count(*) FROM design_session_documents WHERE length(body) >= 30000");
    if (!statement) return core::fail(statement.error());
    if (auto stepped = statement->step(); !stepped) return core::fail(stepped.error());
    return statement->integer(0);
  });
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(*counted, 2);
  const StoredBytes bytes = stored_bytes(*db_, "s");
  const auto document_bytes = static_cast<std::int64_t>(last.dump().size());
  // Twenty checkpoints plus the session row, each holding under 2048 bytes on average.
  EXPECT_LT(bytes.rows, (kSteps + 1) * 2048) << "each row holds references, not the document";
  // Nineteen more steps added one milestone each: what they stored is a small
  // fraction of one whole document.
  EXPECT_LT(bytes.parts - parts_after_first, document_bytes / 3);

  // Another session's parts are its own.
  const Json other = large_session_document("o", 1);
  ASSERT_TRUE(write_design_session_row(*db_, other));
  EXPECT_EQ(stored_bytes(*db_, "o").part_count, 9) << "the source text, the prompt, seven runs of entries";
  EXPECT_EQ(get_design_session_row(*db_, "o")->at("state"), other);
}

// A document's own objects shaped like a reference are stored as they are.
TEST_F(DesignSessionStore, ContentShapedLikeAReferenceReadsBackUnchanged) {
  // Objects keyed "$doc" or "$docs", nested, mixed with other keys, and below a large
  // 4000-character value are user content and must read back exactly as written.
  Json document = Json::parse(R"({"sessionId":"r","projectId":"p","threadId":"t",
      "a":{"$doc":"0000"},"b":{"$docs":["0000"]},"c":[{"$doc":{"$doc":"x"}}],"d":{"$doc":"x","other":1}})");
  document["e"] = {{"$doc", std::string(4000, 'e')}};
  ASSERT_TRUE(write_design_session_row(*db_, document));
  EXPECT_EQ(get_design_session_row(*db_, "r")->at("state"), document);
  EXPECT_EQ(get_design_session_state_member(*db_, "r", "a")->value(), document["a"]);
  EXPECT_EQ(get_design_session_state_member(*db_, "r", "e")->value(), document["e"]);
  EXPECT_TRUE(*design_session_state_is(*db_, "r", document));
}

// Rows stored before the parts were shared hold the whole text (format 0):
// they read, compare and are replaced as before, whatever they hold.
TEST_F(DesignSessionStore, RowsOfTheWholeTextStillRead) {
  // The "$doc"-shaped member checks that old full-text rows are not taken for references when
  // read.
  const Json document = Json::parse(R"({"sessionId":"old","projectId":"p","threadId":"t","a":{"$doc":"0000"}})");
  Json state = document;
  state["source"] = std::string(5000, 's');
  auto planted = db_->with_connection([&](Connection& connection) -> Result<void> {
    // Raw inserts put the whole text into both a session row and a checkpoint, bypassing the
    // writer.
    auto row = connection.execute(
        "INSERT INTO design_sessions (id, project_id, thread_id, state_json, created_at, updated_at) "
        "VALUES ('old', 'p', 't', ?1, '1', '1')",
        state.dump());
    if (!row) return core::fail(row.error());
    auto checkpoint = connection.execute(
        "INSERT INTO design_session_checkpoints (id, session_id, thread_id, node_id, node_run_id, state_json, "
        "created_at) VALUES ('c', 'old', 't', 'act', 'old:act:0', ?1, '1')",
        state.dump());
    if (!checkpoint) return core::fail(checkpoint.error());
    return {};
  });
  ASSERT_TRUE(planted) << planted.error();
  EXPECT_EQ(get_design_session_row(*db_, "old")->at("state"), state);
  EXPECT_EQ(get_design_session_checkpoint(*db_, "old", "old:act:0")->at("checkpoint").at("state"), state);
  EXPECT_EQ(get_design_session_state_member(*db_, "old", "a")->value(), document["a"]);
  EXPECT_TRUE(*design_session_state_is(*db_, "old", state));
  // Against the document without its source member, the stored text compares false.
  EXPECT_FALSE(*design_session_state_is(*db_, "old", document));

  // The next save writes the new form; the old checkpoint still reads.
  Json saved = state;
  saved["step"] = 2;
  // This save replaces the old row through the writer, while the planted checkpoint keeps its full
  // text.
  ASSERT_TRUE(write_design_session_row(*db_, saved));
  EXPECT_EQ(get_design_session_row(*db_, "old")->at("state"), saved);
  EXPECT_EQ(get_design_session_checkpoint(*db_, "old", "old:act:0")->at("checkpoint").at("state"), state);
  EXPECT_EQ(stored_bytes(*db_, "old").part_count, 2) << "the source text and the object shaped like a reference";
}

// Deleting a session's checkpoints (the teardown) also deletes every part no
// row of it refers to any more; what its released row still names stays.
TEST_F(DesignSessionStore, DeletingCheckpointsFreesThePartsOnlyTheyReferTo) {
  // Five steps, then a separate "keep" session, used to show that deletion touches only the
  // session being torn down.
  for (int step = 0; step < 5; ++step) {
    const Json document = large_session_document("s", 40 + step);
    ASSERT_TRUE(write_design_session_checkpoint_and_row(*db_, checkpoint_row("s", step), document, document));
  }
  ASSERT_TRUE(write_design_session_row(*db_, large_session_document("keep", 1)));
  const StoredBytes before = stored_bytes(*db_, "s");

  // The released row keeps the source text and the trace, nothing else.
  Json released = large_session_document("s", 44);
  released.erase("prompt");
  released.erase("productionLoop");
  ASSERT_TRUE(write_design_session_row(*db_, released));
  // The padded id is trimmed, and all five checkpoints go.
  EXPECT_EQ(delete_design_session_checkpoints(*db_, " s ")->at("deleted"), 5);
  EXPECT_EQ(get_design_session_row(*db_, "s")->at("state"), released);
  const StoredBytes left = stored_bytes(*db_, "s");
  EXPECT_EQ(left.part_count, 4) << "the source text and the three runs of the trace";
  // The session's total stored bytes, rows and parts together, fell.
  EXPECT_LT(left.rows + left.parts, before.rows + before.parts);

  // A row with nothing large left: nothing of the session's parts remains,
  // and another session's are untouched.
  Json small = released;
  small.erase("request");
  small.erase("trace");
  ASSERT_TRUE(write_design_session_row(*db_, small));
  // No checkpoints are left to delete, yet the parts the smaller row stopped naming are still
  // removed.
  EXPECT_EQ(delete_design_session_checkpoints(*db_, "s")->at("deleted"), 0);
  EXPECT_EQ(stored_bytes(*db_, "s").part_count, 0);
  EXPECT_EQ(get_design_session_row(*db_, "keep")->at("state"), large_session_document("keep", 1));

  // A part that went missing is reported, never read as something else.
  ASSERT_TRUE(db_->with_connection([](Connection& c) { return c.execute_batch("DELETE FROM design_session_documents"); }));
  // rfind with position 0 checks that the error starts with the prefix.
  EXPECT_EQ(get_design_session_row(*db_, "keep").error().rfind("design session document part missing: ", 0), 0u);
}

}  // namespace design_sessions_test
}  // namespace talmosk::db
