/*
 * Runs the production graph with every node body replaced by a stub and checks what the loop does
 * with the results. The fixture installs one stub per node in the shared dispatch table. Each stub
 * logs its visit, input and thread, records started and completed milestones, and then runs either
 * a per-test behaviour or a default that fills the bible, memory, compile and act fields. Each
 * test starts a run from a state that new_state has already saved. It then checks milestone order,
 * checkpoint rows, the stored session documents, the compile invalidation generation, and the
 * finalize calls that resume a run stopped to wait for a provider.
 */
#include "production_graph/orchestrator/production_run.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/design_sessions.hpp"
#include "production_graph/orchestrator/production_finalize.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "production_graph/orchestrator/production_persistence.hpp"
#include "production_graph/orchestrator/production_progress.hpp"
#include "production_graph/orchestrator/production_session.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::production_graph {
namespace production_run_test {

using core::Json;
using Node = ProductionNodeId;

// Builds an act result with ok set, so any later step that reads the act sees a successful
// translation; the default act body and several custom behaviours use it.
ProductionActState act_with(std::string translation, std::optional<Json> debug = std::nullopt) {
  ProductionActState act;
  act.ok = true;
  act.translation = std::move(translation);
  act.debug = std::move(debug);
  return act;
}

// Stub node bodies installed in the one dispatch table: each records its
// milestones and the visit; the test changes what a body does per node.
class StubbedRun : public ::testing::Test {
 protected:
  // Each test gets a fresh database. The loop covers every index below kProductionNodeCount, so
  // every node runs a stub and none reaches a real body. The lambda captures the node so one
  // shared run_stub knows which node it stands for.
  void SetUp() override {
    test_db_ = talmosk::testing::open_test_db();
    for (std::size_t i = 0; i < kProductionNodeCount; ++i) {
      const auto node = static_cast<Node>(i);
      set_production_node_body(node, [this, node](db::AppDb&, ProductionGraphState& state, const Json& input) {
        return run_stub(node, state, input);
      });
    }
  }
  // The dispatch table and the retrieve finalizer outlive the fixture, so both are emptied here;
  // otherwise one test's stubs, and the this pointer they capture, would stay in place for the
  // next test.
  void TearDown() override {
    for (std::size_t i = 0; i < kProductionNodeCount; ++i) set_production_node_body(static_cast<Node>(i), {});
    set_retrieve_agent_round_finalizer({});
  }

  // The lock is needed because the two bible loads run on their own threads in the default run, so
  // two stubs can write the maps at once. The threads_ entry keeps only the thread of a node's
  // latest visit.
  core::Result<void> run_stub(Node node, ProductionGraphState& state, const Json& input) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      visits_.push_back(node);
      inputs_[node].push_back(input);
      threads_[node] = std::this_thread::get_id();
    }
    record_production_node_milestone(state, node, ProductionTraceMilestoneStatus::started);
    // When a custom behaviour fails, the stub returns before the completed milestone, so the
    // failing node leaves only a started milestone. An exception thrown by a behaviour passes
    // straight out of the stub.
    if (auto custom = behaviour_.find(node); custom != behaviour_.end()) {
      if (auto done = custom->second(state, input); !done) return done;
    } else {
      default_behaviour(node, state);
    }
    record_production_node_milestone(state, node, ProductionTraceMilestoneStatus::completed);
    return {};
  }

  // Gives each node that this switch handles a non-empty output so the run can go on. The act node
  // keeps an act already present, so a repropose pass that runs it again still sees the first text
  // "T".
  static void default_behaviour(Node node, ProductionGraphState& state) {
    switch (node) {
      case Node::load_world_bible:
        state.production_loop.hydrated_world_bible = Json{{"entries", Json::array()}};
        state.production_loop.world_bible_hash = "world-hash";
        break;
      case Node::load_style_bible:
        state.production_loop.hydrated_style_bible = Json{{"rules", Json::array()}};
        state.production_loop.style_authority_hash = "style-hash";
        break;
      case Node::compile_memories:
        state.production_loop.compiled_memories = Json::object();
        break;
      case Node::compile_production:
        state.production_loop.production_compile = Json::object();
        break;
      case Node::act:
        if (!state.act) state.act = act_with("T");
        break;
      default:
        break;
    }
  }

  // Builds a start request for one project and one chapter, then saves the new state, so the
  // session row exists before any run. RunWithFailedStatus relies on that row still reading
  // "running".
  ProductionGraphState new_state(Json request_extra = Json::object()) {
    DesignSessionStartRequest request;
    request.project_id = "p1";
    request.entry_surface = "editor";
    request.scope_chapter_ids = {"ch1"};
    Json inner{{"projectPath", "/project"}};
    // update merges the extra keys into the inner request beside projectPath and overwrites a key
    // of the same name, which is how sourceText and settings reach the run.
    inner.update(request_extra);
    request.production_act_request = Json{{"task", "translate"}, {"request", inner}};
    auto state = new_production_graph_state(request);
    EXPECT_TRUE(state) << state.error();
    EXPECT_TRUE(persist_production_graph_state(db(), *state));
    return std::move(*state);
  }

  // Keeps only started milestones, so each node visit is counted once, even though every stub also
  // records a completed milestone.
  std::vector<Node> started_nodes(const ProductionGraphState& state) const {
    std::vector<Node> nodes;
    for (const auto& milestone : state.trace.node_milestones) {
      if (milestone.status == ProductionTraceMilestoneStatus::started) nodes.push_back(milestone.node_id);
    }
    return nodes;
  }

  // Counts the entries in the "checkpoints" array of the listed checkpoints for one session.
  std::size_t checkpoint_rows(const std::string& session_id) {
    return db::list_design_session_checkpoints(db(), session_id)->at("checkpoints").size();
  }

  // The first dereference gives the TestDb held by the unique pointer; the second gives the AppDb
  // that every call in this file takes.
  db::AppDb& db() { return **test_db_; }

  std::unique_ptr<talmosk::testing::TestDb> test_db_;
  // Guards visits_, inputs_ and threads_, which the stubs write from branch threads.
  std::mutex mutex_;
  // Records every node visit in order, across resumed runs too, until a test clears it.
  std::vector<Node> visits_;
  // Keeps every input a node received, in order, so a test can compare the first call of a node
  // with a later one.
  std::map<Node, std::vector<Json>> inputs_;
  std::map<Node, std::thread::id> threads_;
  // Set by each test before it starts the run, then only read by the stubs, so it takes no lock.
  std::map<Node, std::function<core::Result<void>(ProductionGraphState&, const Json&)>> behaviour_;
};

// Expects 17 node visits with no custom behaviour. The first six run in order, then the two bible
// loads fork and compile_memories follows, and the run stops at interrupt_compare to ask for a
// design comparison.
TEST_F(StubbedRun, DefaultRunEndsInterruptedWithTheBiblesLoadedOnTwoThreads) {
  ProductionGraphState state = new_state();
  std::vector<Json> events;
  ScopedProductionProgressSink sink([&events](std::string_view, const Json& payload) { events.push_back(payload); });
  // Installing the sink for the whole run captures each progress event payload in order.
  ASSERT_TRUE(run_production_graph(db(), state, Node::resolve_goal));

  EXPECT_EQ(state.status, ProductionStatus::interrupted);
  const auto started = started_nodes(state);
  EXPECT_EQ(started.size(), 17U);
  EXPECT_EQ(std::vector<Node>(started.begin(), started.begin() + 6),
            (std::vector<Node>{Node::resolve_goal, Node::plan_scope, Node::retrieve_context,
                               Node::await_retrieve_provider, Node::retrieve_gold_exemplars, Node::compile_design}));
  EXPECT_EQ(started[6], Node::load_world_bible);
  EXPECT_EQ(started[7], Node::load_style_bible);
  EXPECT_EQ(started[8], Node::compile_memories);
  EXPECT_EQ(started.back(), Node::interrupt_compare);

  // at() throws if a load never ran, so these lines also require both loads to have run. The
  // checks then require that the loads ran on two different threads, neither of them the test's
  // thread.
  const std::thread::id world = threads_.at(Node::load_world_bible);
  const std::thread::id style = threads_.at(Node::load_style_bible);
  EXPECT_NE(world, style);
  EXPECT_NE(world, std::this_thread::get_id());
  EXPECT_NE(style, std::this_thread::get_id());

  // Each load records a started and a completed milestone, so this collects two node run ids per
  // branch, world first because the trace lists its milestones first.
  std::vector<std::string> load_run_ids;
  for (const auto& milestone : state.trace.node_milestones) {
    if (milestone.node_id == Node::load_world_bible || milestone.node_id == Node::load_style_bible) {
      load_run_ids.push_back(*milestone.node_run_id);
    }
  }
  // Worked example: the six nodes before the fork record two milestones each, which makes 12. Each
  // branch then numbers its started milestone 12 and its completed one 13, rather than the
  // branches continuing one count between them.
  const std::string& s = state.session_id;
  // Both branches count from the same milestone mark.
  EXPECT_EQ(load_run_ids, (std::vector<std::string>{s + ":LoadWorldBible:12", s + ":LoadWorldBible:13",
                                                    s + ":LoadStyleBible:12", s + ":LoadStyleBible:13"}));

  // The interruption points at the chapter of the request and at the checkpoint saved last.
  ASSERT_TRUE(state.interruption);
  EXPECT_EQ(state.interruption->kind, "design_compare");
  EXPECT_EQ(state.interruption->chapter_id, "ch1");
  EXPECT_EQ(state.interruption->checkpoint_ref, state.active_checkpoint_id);
  // One checkpoint row per node visit, 17 in all, and the write counter matches the row count.
  EXPECT_EQ(checkpoint_rows(s), 17U);
  EXPECT_EQ(state.trace.performance_counters.checkpoint_writes, 17U);

  // The stored row parses back to the same interruption, so a later process can resume from it.
  auto stored = db::get_design_session_row(db(), s);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("state").at("status"), "interrupted");
  EXPECT_EQ(*parse_production_graph_state(stored->at("state"))->interruption, *state.interruption);
  // Everything was saved: another save writes nothing.
  EXPECT_FALSE(*persist_production_graph_state(db(), state));
  // At least one progress event was sent, and the first names the node the run started at.
  EXPECT_FALSE(events.empty());
  EXPECT_EQ(events.front().at("nodeId"), "resolve_goal");
}

// One integer a query answers, with its one text parameter.
std::int64_t count_of(db::AppDb& db, const char* sql, const std::string& bound) {
  // Reads column 0 of the first row. A prepare, bind or step failure, or a query with no row,
  // marks the test failed and returns -1, so a caller's equality check fails too rather than
  // passing on a default.
  auto value = db.with_connection([&](db::Connection& connection) -> core::Result<std::int64_t> {
    auto statement = connection.prepare(sql);
    if (!statement) return core::fail(statement.error());
    if (auto done = statement->bind(1, bound); !done) return core::fail(done.error());
    if (auto stepped = statement->step(); !stepped || !*stepped) return core::fail("no row");
    return statement->integer(0);
  });
  EXPECT_TRUE(value) << value.error();
  return value ? *value : -1;
}

// A run whose state holds a long source text, a large World Bible and a long
// translation stores each of them once for all its checkpoints and saves;
// every checkpoint still reads back whole. The teardown leaves the ended
// session's row and what that row refers to, nothing of its checkpoints.
TEST_F(StubbedRun, ARunStoresEachLargeDocumentOnceAndTheTeardownFreesThem) {
  // The loop builds a source of at least 30000 characters, and the translation adds a
  // two-character prefix, so the two texts differ and each must be stored on its own.
  std::string source;
  for (int i = 0; source.size() < 30000; ++i) source += "Sentence " + std::to_string(i) + " of the chapter. ";
  const std::string translation = "T:" + source;
  Json entries = Json::array();
  // 300 entries, each with a 200-character description, give a World Bible of over 60000
  // characters. The lambda below captures it by reference, which stays valid because the run ends
  // within this test.
  for (int i = 0; i < 300; ++i) entries.push_back({{"id", "e" + std::to_string(i)}, {"description", std::string(200, 'd')}});
  behaviour_[Node::load_world_bible] = [&entries](ProductionGraphState& state, const Json&) {
    state.production_loop.hydrated_world_bible = Json{{"entries", entries}};
    return core::Result<void>{};
  };
  behaviour_[Node::act] = [&translation](ProductionGraphState& state, const Json&) {
    state.act = act_with(translation);
    return core::Result<void>{};
  };
  // The source goes into the request, so every checkpoint and the session row hold it.
  ProductionGraphState state = new_state(Json{{"sourceText", source}});
  ASSERT_TRUE(run_production_graph(db(), state, Node::resolve_goal));
  const std::string& id = state.session_id;

  const Json checkpoints = db::list_design_session_checkpoints(db(), id)->at("checkpoints");
  ASSERT_EQ(checkpoints.size(), 17U);
  // Adds up the size that the session row and every checkpoint have once read back whole. This is
  // the cost if each document were stored in full.
  std::int64_t document_bytes = static_cast<std::int64_t>(db::get_design_session_row(db(), id)->at("state").dump().size());
  for (const Json& checkpoint : checkpoints) {
    // Every checkpoint reads back with the full source in place.
    EXPECT_EQ(checkpoint["state"]["productionActRequest"]["request"]["sourceText"], source);
    document_bytes += static_cast<std::int64_t>(checkpoint["state"].dump().size());
  }
  for (const std::string& text : {source, translation}) {
    // json_quote turns the text into the JSON string form in which a document body is stored. A
    // count of exactly one means a single copy is shared by every checkpoint and save.
    EXPECT_EQ(count_of(db(), "SELECT count(*) FROM design_session_documents WHERE body = json_quote(?1)", text), 1);
  }
  // No checkpoint's stored text holds even the first 200 characters of the source, so checkpoints
  // keep only references to the shared document.
  EXPECT_EQ(count_of(db(), "SELECT count(*) FROM design_session_checkpoints WHERE instr(state_json, ?1) > 0",
                     source.substr(0, 200)),
            0);
  // Adds the stored bytes of the session row, its checkpoints and its documents. CAST AS BLOB
  // makes length count bytes rather than characters, and coalesce turns an empty table into 0
  // instead of NULL.
  const char* kStoredBytes =
      "SELECT (SELECT sum(length(CAST(state_json AS BLOB))) FROM design_sessions WHERE id = ?1) + "
      "(SELECT coalesce(sum(length(CAST(state_json AS BLOB))), 0) FROM design_session_checkpoints "
      "WHERE session_id = ?1) + "
      "(SELECT coalesce(sum(length(CAST(body AS BLOB))), 0) FROM design_session_documents WHERE session_id = ?1)";
  // Worked example: 18 read-back documents of about 100 KB each are about 1.8 MB, so the limit is
  // about 225 KB, roughly two documents' worth.
  const std::int64_t stored = count_of(db(), kStoredBytes, id);
  // Seventeen checkpoints and the row, each of some 100 KB as read, take
  // little more than one of them.
  EXPECT_LT(stored, document_bytes / 8) << stored << " of " << document_bytes;

  // Accepting ends the session. It is then expected to drop every checkpoint and every document
  // body holding the source, while the row keeps its full milestone trace.
  ASSERT_TRUE(resume_design_session_with_accept(db(), id, "pp1"));
  EXPECT_EQ(count_of(db(), "SELECT count(*) FROM design_session_checkpoints WHERE session_id = ?1", id), 0);
  EXPECT_EQ(count_of(db(), "SELECT count(*) FROM design_session_documents WHERE session_id = ?1 AND instr(body, 'Sentence 1 ') > 0", id),
            0);
  const Json ended = db::get_design_session_row(db(), id)->at("state");
  EXPECT_EQ(ended["status"], "completed");
  EXPECT_EQ(ended["trace"]["nodeMilestones"].size(), state.trace.node_milestones.size());
  const std::int64_t left = count_of(db(), kStoredBytes, id);
  // Less than one percent of the read-back size may remain after the session ends.
  EXPECT_LT(left * 100, document_bytes) << left << " of " << document_bytes << " left";
}

// A state already marked failed makes the run a no-op that still succeeds. No stub runs, the row
// keeps the "running" status new_state saved, and no checkpoint is written.
TEST_F(StubbedRun, RunWithFailedStatusRunsNothingAndSavesNothing) {
  ProductionGraphState state = new_state();
  state.status = ProductionStatus::failed;
  ASSERT_TRUE(run_production_graph(db(), state, Node::resolve_goal));
  EXPECT_TRUE(visits_.empty());
  EXPECT_EQ(db::get_design_session_row(db(), state.session_id)->at("state").at("status"), "running");
  EXPECT_EQ(checkpoint_rows(state.session_id), 0U);
}

// The first review rates Warning and the second rates Clean, with one automatic pass allowed. The
// run takes that one pass and then stops at the compare interruption as usual.
TEST_F(StubbedRun, ReproposePassInsertsTheFeedbackPlanAndMarksItsSteps) {
  ProductionGraphState state = new_state();
  state.max_auto_repropose = 1;
  int reviews = 0;
  behaviour_[Node::harness_review] = [&reviews](ProductionGraphState& s, const Json&) -> core::Result<void> {
    s.quality_state = ++reviews == 1 ? ProductionQualityState::Warning : ProductionQualityState::Clean;
    return {};
  };
  ASSERT_TRUE(run_production_graph(db(), state, Node::resolve_goal));
  EXPECT_EQ(state.status, ProductionStatus::interrupted);
  EXPECT_EQ(state.iteration, 1U);
  EXPECT_EQ(state.auto_repropose_passes, 1U);
  // The act's text became the draft baseline of the pass.
  EXPECT_EQ(state.production_loop.draft_baseline, "T");
  // The pass adds 13 node visits to the default 17. It begins at index 14 with build_feedback and
  // ends by routing after the harness and saving the proposal.
  const auto started = started_nodes(state);
  EXPECT_EQ(started.size(), 17U + 13U);
  EXPECT_EQ(started[14], Node::build_feedback);
  EXPECT_EQ(started[26], Node::route_after_harness);
  EXPECT_EQ(started[27], Node::persist_proposal);
  // compile_production runs twice: first with the plain step input, then with the input marked
  // true for the pass.
  const auto& compile_inputs = inputs_.at(Node::compile_production);
  ASSERT_EQ(compile_inputs.size(), 2U);
  EXPECT_EQ(compile_inputs[0], production_node_step_input(false));
  EXPECT_EQ(compile_inputs[1], production_node_step_input(true));
}

// Automatic passes go on only while each rates better than the one before,
// and never beyond the allowed count.
TEST_F(StubbedRun, ReproposePassesEndWhenAPassRatesNoBetter) {
  using Q = ProductionQualityState;
  // One scenario: the allowed pass count, the review ratings in order, and the number of passes
  // expected.
  struct Case {
    const char* name;
    std::uint32_t max;
    std::vector<Q> ratings;  // one per review; the last repeats
    std::uint32_t passes;
  };
  // Ratings rank BlockedReviewable below Warning below Clean. For "improves once, then stalls":
  // review 1 is Blocked, so pass 1 runs; review 2 is Warning, which is better, so pass 2 runs;
  // review 3 repeats Warning, which is no better, so the run stops with 2 passes and 3 reviews. In
  // "the allowed count binds", the limit of 1 stops it after pass 1 even though the rating
  // improved.
  const Case cases[] = {
      {"blocked twice", 1000, {Q::BlockedReviewable}, 1},
      {"warning twice", 1000, {Q::Warning}, 1},
      {"improves once, then stalls", 1000, {Q::BlockedReviewable, Q::Warning}, 2},
      {"improves to clean", 1000, {Q::BlockedReviewable, Q::Warning, Q::Clean}, 2},
      {"the allowed count binds", 1, {Q::BlockedReviewable, Q::Warning}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts a new session, but behaviour_ and the visit maps carry over from the case
    // before.
    ProductionGraphState state = new_state();
    state.max_auto_repropose = c.max;
    std::size_t reviews = 0;
    behaviour_[Node::harness_review] = [&c, &reviews](ProductionGraphState& s, const Json&) -> core::Result<void> {
      // min clamps the index to the last rating, so a short list repeats its final entry for every
      // later review.
      s.quality_state = c.ratings[std::min(reviews++, c.ratings.size() - 1)];
      return {};
    };
    ASSERT_TRUE(run_production_graph(db(), state, Node::resolve_goal));
    EXPECT_EQ(state.status, ProductionStatus::interrupted);
    EXPECT_EQ(state.auto_repropose_passes, c.passes);
    // One review before any pass, plus one per pass.
    EXPECT_EQ(reviews, c.passes + 1);
  }
}

// BlockedInvalid does not start a pass. The run fails, its act is replaced by a failed act with a
// fixed message, and the run result and the stored row both report the failure.
TEST_F(StubbedRun, HarnessBlockedFailsTheRunWithTheDesignCheckText) {
  ProductionGraphState state = new_state();
  state.max_auto_repropose = 1;
  behaviour_[Node::harness_review] = [](ProductionGraphState& s, const Json&) -> core::Result<void> {
    s.quality_state = ProductionQualityState::BlockedInvalid;
    return {};
  };
  ASSERT_TRUE(run_production_graph(db(), state, Node::resolve_goal));
  EXPECT_EQ(state.status, ProductionStatus::failed);
  ASSERT_TRUE(state.act);
  EXPECT_FALSE(state.act->ok);
  EXPECT_EQ(state.act->error, "Design check failed.");
  auto result = select_production_run_result(state);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->at("ok").get<bool>());
  EXPECT_EQ(result->at("error"), "Design check failed.");
  EXPECT_EQ(db::get_design_session_row(db(), state.session_id)->at("state").at("status"), "failed");
}

// Clearing one body makes dispatch of that node fail. The error names the run function that is
// missing, and the run ends there.
TEST_F(StubbedRun, NodeErrorEndsTheRunAndUnbuiltBodiesSaySo) {
  ProductionGraphState state = new_state();
  set_production_node_body(Node::plan_scope, {});
  auto ran = run_production_graph(db(), state, Node::resolve_goal);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "run_plan_scope_node is not available yet.");
}

// The world branch returns an error and the style branch throws. The returned error is what the
// caller sees, and the style bible is not merged back.
TEST_F(StubbedRun, ABranchErrorEndsTheForkWithoutMergingTheOther) {
  ProductionGraphState state = new_state();
  behaviour_[Node::load_world_bible] = [](ProductionGraphState&, const Json&) -> core::Result<void> {
    return core::fail("world bible unreadable");
  };
  behaviour_[Node::load_style_bible] = [](ProductionGraphState&, const Json&) -> core::Result<void> {
    throw std::runtime_error("boom");
  };
  auto ran = run_production_graph(db(), state, Node::resolve_goal);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "world bible unreadable");
  EXPECT_FALSE(state.production_loop.hydrated_style_bible);

  // Here only the style branch throws, so the run reports the fixed fork/join message. The world
  // branch succeeded through the default body, yet its bible is still not merged, so a failed fork
  // applies neither branch.
  ProductionGraphState second = new_state();
  behaviour_.erase(Node::load_world_bible);
  ran = run_production_graph(db(), second, Node::resolve_goal);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "production fork/join branch panicked");
  EXPECT_FALSE(second.production_loop.hydrated_world_bible);
}

// Starting at compile_production with no bibles loaded first runs both loads and the memory
// compile in order. There is no fork on this path, so the loads run on the calling thread.
TEST_F(StubbedRun, MissingBiblesAreLoadedBeforeTheCompile) {
  ProductionGraphState state = new_state();
  ASSERT_TRUE(run_production_graph(db(), state, Node::compile_production));
  const auto started = started_nodes(state);
  ASSERT_GE(started.size(), 4U);
  EXPECT_EQ(std::vector<Node>(started.begin(), started.begin() + 4),
            (std::vector<Node>{Node::load_world_bible, Node::load_style_bible, Node::compile_memories,
                               Node::compile_production}));
  // The loads ran on the loop's own thread here.
  EXPECT_EQ(threads_.at(Node::load_world_bible), std::this_thread::get_id());
}

// Writing the same node run a second time reuses the stored checkpoint and reloads the state from
// it. The in-memory change to failed_criteria is therefore lost and the checkpoint id stays the
// same.
TEST_F(StubbedRun, CheckpointOfTheSameNodeRunIsReused) {
  ProductionGraphState state = new_state();
  auto first = write_production_checkpoint(db(), state, Node::plan_scope, std::nullopt, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, ProductionCheckpointOutcome::saved);
  const std::string first_id = *state.active_checkpoint_id;
  state.failed_criteria = {"changed in memory"};
  auto again = write_production_checkpoint(db(), state, Node::plan_scope, std::nullopt, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, ProductionCheckpointOutcome::reused);
  EXPECT_EQ(state.active_checkpoint_id, first_id);
  EXPECT_TRUE(state.failed_criteria.empty());
  // The stored copy carries the count from before its own write; no new row counted.
  EXPECT_EQ(state.trace.performance_counters.checkpoint_writes, 0U);
  // Still one row after the reused write.
  EXPECT_EQ(checkpoint_rows(state.session_id), 1U);

  // A load node's checkpoint with no label is deferred and writes nothing. With the barrier label
  // it is saved, and passing true saves a node that would otherwise not be saved.
  auto deferred = write_production_checkpoint(db(), state, Node::load_world_bible, std::nullopt, false);
  EXPECT_EQ(*deferred, ProductionCheckpointOutcome::deferred);
  auto labelled = write_production_checkpoint(db(), state, Node::load_world_bible, "authority_barrier", false);
  EXPECT_EQ(*labelled, ProductionCheckpointOutcome::saved);
  auto marked = write_production_checkpoint(db(), state, Node::compile_memories, std::nullopt, true);
  EXPECT_EQ(*marked, ProductionCheckpointOutcome::saved);
  // Node run ids join the session, the node, a count, the label and a second count with colons.
  // Both counts are 0 for a node that has not run in this state.
  EXPECT_EQ(production_checkpoint_node_run_id(state, Node::act, "production-provider-finalize"),
            state.session_id + ":act:0:production-provider-finalize:0");

  // At the largest 32-bit value, a further checkpoint write leaves the counter where it is rather
  // than wrapping to 0.
  state.trace.performance_counters.checkpoint_writes = 4294967295U;
  ASSERT_TRUE(write_production_checkpoint(db(), state, Node::act, std::nullopt, false));
  EXPECT_EQ(state.trace.performance_counters.checkpoint_writes, 4294967295U);
}

// A checkpoint that saves the state: the checkpoint holds the state as it was
// before the two are counted, the session row and the handed-back document
// the state after. Both rows store exactly the writer's compact text (the
// counter that grows a digit moves every byte after it).
TEST_F(StubbedRun, SavedCheckpointHoldsTheStateBeforeItsCountingAndTheRowAfter) {
  // The write counter starts at 9 so the step to 10 adds a digit. The persist counter starts at
  // the 32-bit maximum so it stays put.
  ProductionGraphState state = new_state();
  state.trace.performance_counters.checkpoint_writes = 9;
  state.trace.performance_counters.graph_state_persists = 4294967295U;
  Json saved;
  // The last argument receives the document saved to the session row, which must equal the state
  // as it is after counting.
  auto written = write_production_checkpoint(db(), state, Node::plan_scope, "label", false, &saved);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, ProductionCheckpointOutcome::saved);
  EXPECT_EQ(state.trace.performance_counters.checkpoint_writes, 10U);
  EXPECT_EQ(state.trace.performance_counters.graph_state_persists, 4294967295U);
  const Json after = *serialize_production_graph_state(state);
  EXPECT_EQ(saved, after);
  EXPECT_EQ(db::get_design_session_row(db(), state.session_id)->at("state"), after);

  // Rebuilds the state as it was before the write was counted, with the counter back at 9, to
  // compare with the checkpoint's stored copy.
  ProductionGraphState before_counting = state;
  before_counting.trace.performance_counters.checkpoint_writes = 9;
  const std::string node_run = production_checkpoint_node_run_id(state, Node::plan_scope, "label");
  const Json checkpoint = db::get_design_session_checkpoint(db(), state.session_id, node_run)->at("checkpoint");
  EXPECT_EQ(checkpoint.at("checkpointId"), *state.active_checkpoint_id);
  EXPECT_EQ(checkpoint.at("state"), *serialize_production_graph_state(before_counting));
  EXPECT_NE(checkpoint.at("state"), after);

  // Reads the text of the first row of a query with no parameters. This test's database holds one
  // session and one checkpoint, so the first row is the one checked.
  auto stored_text = [&](std::string_view sql) {
    return db().with_connection([&](db::Connection& c) -> db::Result<std::string> {
      auto statement = c.prepare(sql);
      if (!statement) return core::fail(statement.error());
      if (auto stepped = statement->step(); !stepped || !*stepped) return core::fail("no row");
      return statement->text(0);
    });
  };
  // The stored texts must match the compact form byte for byte; any other spacing or order would
  // fail these comparisons.
  EXPECT_EQ(*stored_text("SELECT state_json FROM design_sessions"), core::to_compact_json(after));
  EXPECT_EQ(*stored_text("SELECT state_json FROM design_session_checkpoints"),
            core::to_compact_json(*serialize_production_graph_state(before_counting)));
}

// Saving an unchanged state returns false and leaves the persist counter alone. A real change
// returns true and adds one to the counter. A session id of only spaces is refused as missing.
TEST_F(StubbedRun, SaveSkipsAnUnchangedDocument) {
  ProductionGraphState state = new_state();
  const std::uint32_t persists = state.trace.performance_counters.graph_state_persists;
  EXPECT_FALSE(*persist_production_graph_state(db(), state));
  EXPECT_EQ(state.trace.performance_counters.graph_state_persists, persists);
  state.iteration = 3;
  EXPECT_TRUE(*persist_production_graph_state(db(), state));
  EXPECT_EQ(state.trace.performance_counters.graph_state_persists, persists + 1);
  ProductionGraphState blank = state;
  blank.session_id = " ";
  EXPECT_EQ(persist_production_graph_state(db(), blank).error(), "design session id is required");
}

// Raising from 2 gives 3 and makes the database read report 3. The next checkpoint write then
// moves the state to 3 and drops its compile cache. A blank session id reads as 0.
TEST_F(StubbedRun, InvalidationGenerationDropsTheCompileCaches) {
  ProductionGraphState state = new_state();
  state.compile_graph_invalidation_generation = 2;
  state.production_loop.production_compile = Json::object();
  const std::uint32_t raised = raise_compile_graph_invalidation_generation(state.session_id, 2);
  EXPECT_EQ(raised, 3U);
  EXPECT_EQ(*read_compile_graph_invalidation_generation(db(), state.session_id), 3U);
  ASSERT_TRUE(write_production_checkpoint(db(), state, Node::plan_scope, std::nullopt, false));
  EXPECT_EQ(state.compile_graph_invalidation_generation, 3U);
  EXPECT_FALSE(state.production_loop.production_compile);
  EXPECT_EQ(*read_compile_graph_invalidation_generation(db(), "  "), 0U);
}

// A stored document already read gives the same generation as the row's
// member read: the larger of it and the map's entry, clamped, bad values 0.
TEST_F(StubbedRun, InvalidationFromAReadDocumentMatchesTheRowRead) {
  // After the raise the map holds 4. Worked cases: no stored value gives the map's 4; 2 gives
  // max(2, 4) = 4; 9 gives 9. A negative, a string or a floating-point value counts as 0 and so
  // gives 4. Values above the 32-bit range clamp to 4294967295.
  ProductionGraphState base = new_state();
  base.session_id = "read-document-session";
  raise_compile_graph_invalidation_generation(base.session_id, 3);  // the map holds 4
  const std::vector<std::pair<Json, std::uint32_t>> cases = {
      {Json::object(), 4U},
      {Json{{"compileGraphInvalidationGeneration", 2}}, 4U},
      {Json{{"compileGraphInvalidationGeneration", 9}}, 9U},
      {Json{{"compileGraphInvalidationGeneration", -5}}, 4U},
      {Json{{"compileGraphInvalidationGeneration", "12"}}, 4U},
      {Json{{"compileGraphInvalidationGeneration", 1e3}}, 4U},
      {Json{{"compileGraphInvalidationGeneration", 99999999999}}, 4294967295U},
      {Json{{"compileGraphInvalidationGeneration", 18446744073709551615ULL}}, 4294967295U},
  };
  for (const auto& [stored, expected] : cases) {
    ProductionGraphState state = base;
    state.compile_graph_invalidation_generation = 4;
    state.production_loop.production_compile = Json::object();
    apply_compile_graph_invalidation(state, stored);
    EXPECT_EQ(state.compile_graph_invalidation_generation, expected) << stored.dump();
    // The cache survives only when the result equals the state's own generation of 4.
    EXPECT_EQ(state.production_loop.production_compile.has_value(), expected == 4U) << stored.dump();
  }
  // With a blank session id the stored 7 is not applied, and the compile cache stays.
  ProductionGraphState blank = base;
  blank.session_id = " ";
  blank.production_loop.production_compile = Json::object();
  apply_compile_graph_invalidation(blank, Json{{"compileGraphInvalidationGeneration", 7}});
  EXPECT_TRUE(blank.production_loop.production_compile.has_value());
}

// The check after a read of the row: with nothing written since the mark the
// map's entry still counts; a generation stored since, through this handle or
// another, is read as without a mark.
TEST_F(StubbedRun, InvalidationAfterAMarkedReadSeesTheMapAndEveryLaterWrite) {
  // The row is saved with generation 4 before any mark is taken.
  ProductionGraphState state = new_state();
  state.session_id = "marked-read-session";
  state.compile_graph_invalidation_generation = 4;
  ASSERT_TRUE(persist_production_graph_state(db(), state));
  // Writes a copy of the state with the given generation straight to the row, through whichever
  // handle is passed.
  auto stored_with = [&](db::AppDb& handle, std::uint32_t generation) {
    Json document = *serialize_production_graph_state(state);
    document["compileGraphInvalidationGeneration"] = generation;
    ASSERT_TRUE(db::write_design_session_row(handle, document));
  };
  // Applies the invalidation to a copy holding a compile cache, so each check starts from the same
  // state.
  auto checked_after = [&](const db::DatabaseWriteMark& mark) {
    ProductionGraphState copy = state;
    copy.production_loop.production_compile = Json::object();
    EXPECT_TRUE(apply_compile_graph_invalidation(db(), copy, mark));
    return copy;
  };

  // Nothing has been written since the mark, so the row's 4 and the map's 4 agree.
  auto mark = db::database_write_mark(db());
  ASSERT_TRUE(mark);
  EXPECT_EQ(checked_after(*mark).compile_graph_invalidation_generation, 4U);
  // Worked example: the raise puts 6 in the map without writing the row, and the map's 6 beats the
  // stored 4 and drops the cache.
  raise_compile_graph_invalidation_generation(state.session_id, 5);  // the map holds 6, nothing written
  const ProductionGraphState mapped = checked_after(*mark);
  EXPECT_EQ(mapped.compile_graph_invalidation_generation, 6U);
  EXPECT_FALSE(mapped.production_loop.production_compile.has_value());

  // A write made after the mark through the same handle must be read again, so the stored 9 is
  // seen.
  stored_with(db(), 9);
  EXPECT_EQ(checked_after(*mark).compile_graph_invalidation_generation, 9U);

  mark = db::database_write_mark(db());
  // A second connection to the same file writes 12 after the new mark; the check must see writes
  // from other handles too.
  auto other = db::open_app_db_at(test_db_->db_path());
  ASSERT_TRUE(other) << other.error();
  stored_with(**other, 12);
  EXPECT_EQ(checked_after(*mark).compile_graph_invalidation_generation, 12U);
}

// The compile splits the chapter into three slices. The segment act asks the provider for one
// slice at a time, and each answer fed back through finalize adds one result.
TEST_F(StubbedRun, ThreeSliceActWaitsTwiceThenResumesAtTheMerge) {
  ProductionGraphState state = new_state();
  behaviour_[Node::compile_production] = [](ProductionGraphState& s, const Json&) -> core::Result<void> {
    ChapterSegmentPlan plan;
    plan.segment_count = 3;
    for (std::uint32_t i = 0; i < 3; ++i) {
      ChapterSegmentSlice slice;
      slice.index = i;
      slice.source_text = "src";
      plan.segments.push_back(slice);
    }
    s.production_loop.segment_plan = plan;
    s.production_loop.production_compile = Json::object();
    return {};
  };
  // The segment act expects the deferred-provider flag in its context and otherwise marks the run
  // failed. When the context carries an answer, it stores the answer's result and clears the
  // pending request. While fewer than three results exist, it asks for the next slice by its
  // index.
  behaviour_[Node::act_segment] = [](ProductionGraphState& s, const Json& input) -> core::Result<void> {
    if (input.at("context").value("deferProductionActProvider", false) != true) {
      s.status = ProductionStatus::failed;
      return {};
    }
    auto& results = s.production_loop.segment_results;
    if (const Json* answer = core::find_key(input.at("context"), "productionActResult")) {
      results.push_back(read_production_debug_stats(static_cast<std::uint32_t>(results.size()),
                                                    answer->value("translation", ""), true, 3, *answer));
      s.pending_production_act_provider.reset();
      s.pending_provider = false;
    }
    if (results.size() < 3) {
      s.production_loop.segment_act_index = static_cast<std::uint32_t>(results.size());
      s.pending_production_act_provider =
          PendingProductionProviderState{ProductionTask::translate, Json{{"segment", results.size()}}};
      s.pending_provider = true;
    }
    return {};
  };
  behaviour_[Node::merge_segments] = [](ProductionGraphState& s, const Json&) -> core::Result<void> {
    s.act = act_with("merged", Json{{"segmentMerge", true}});
    return {};
  };
  // The first run stops still running, waiting for slice 0. It is not interrupted, because a
  // provider answer is pending.
  ASSERT_TRUE(run_production_graph(db(), state, Node::resolve_goal));
  EXPECT_EQ(state.status, ProductionStatus::running);
  auto stop = select_production_run_result(state);
  ASSERT_TRUE(stop);
  EXPECT_TRUE(stop->at("needsProductionFinalize").get<bool>());
  EXPECT_EQ(stop->at("productionAct").at("request").at("segment"), 0);

  const Json answer{{"ok", true}, {"translation", " part "}};
  // Worked example: round 1 stores the answer to slice 0 and asks for slice 1; round 2 stores
  // slice 1's answer and asks for slice 2.
  for (int round = 1; round <= 2; ++round) {
    auto waiting = finalize_production_act_provider(db(), state.session_id, answer);
    ASSERT_TRUE(waiting) << waiting.error();
    EXPECT_TRUE(waiting->at("needsProductionFinalize").get<bool>()) << round;
    EXPECT_EQ(waiting->at("productionAct").at("request").at("segment"), round);
  }
  visits_.clear();
  auto done = finalize_production_act_provider(db(), state.session_id, answer);
  ASSERT_TRUE(done) << done.error();
  ASSERT_FALSE(visits_.empty());
  // Index 0 is the segment act that stores the third answer; with no request left pending, the
  // merge runs next.
  EXPECT_EQ(visits_[1], Node::merge_segments);  // after the third segment's act
  EXPECT_TRUE(done->at("ok").get<bool>());
  EXPECT_EQ(done->at("state").at("status"), "interrupted");
  EXPECT_EQ(done->at("state").at("productionLoop").at("segmentResults").size(), 3U);
}

// The context retrieval leaves a round pending that is flagged as a repropose pass, so the run
// stops and asks the caller to finalize the retrieve.
TEST_F(StubbedRun, RetrieveFinalizeResumesAtTheGoldExemplars) {
  ProductionGraphState state = new_state();
  behaviour_[Node::retrieve_context] = [](ProductionGraphState& s, const Json&) -> core::Result<void> {
    s.pending_production_retrieve_provider = Json{{"round", 1}, {"reproposePass", true}};
    s.pending_retrieve = true;
    return {};
  };
  ASSERT_TRUE(run_production_graph(db(), state, Node::resolve_goal));
  auto stop = select_production_run_result(state);
  ASSERT_TRUE(stop);
  EXPECT_TRUE(stop->at("needsProductionRetrieveFinalize").get<bool>());
  EXPECT_EQ(stop->at("productionRetrieve").at("round"), 1);

  // With no round finalizer installed, finalize reports that the finalizer is missing.
  EXPECT_EQ(finalize_production_retrieve_provider(db(), state.session_id, Json::object()).error(),
            "finalize_production_retrieve_agent_round is not available yet.");
  bool flag_seen = false;
  // The finalizer receives the pass flag from the pending round, clears the round, and returns
  // false. Resuming then starts at the node after the wait, retrieve_gold_exemplars.
  set_retrieve_agent_round_finalizer([&flag_seen](ProductionGraphState& s, const Json&, bool repropose) {
    flag_seen = repropose;
    s.pending_production_retrieve_provider.reset();
    s.pending_retrieve = false;
    return core::Result<bool>(false);
  });
  visits_.clear();
  auto resumed = finalize_production_retrieve_provider(db(), state.session_id, Json::object());
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_TRUE(flag_seen);
  ASSERT_FALSE(visits_.empty());
  EXPECT_EQ(visits_.front(), Node::retrieve_gold_exemplars);
  EXPECT_EQ(resumed->at("state").at("status"), "interrupted");

  // Once the round is cleared, another finalize is refused. Blank and unknown session ids give
  // their own errors.
  EXPECT_EQ(finalize_production_retrieve_provider(db(), state.session_id, Json::object()).error(),
            "Design session " + state.session_id + " is not awaiting production retrieve provider finalize.");
  EXPECT_EQ(finalize_production_act_provider(db(), "   ", Json::object()).error(), "sessionId is required.");
  EXPECT_EQ(finalize_production_act_provider(db(), "missing", Json::object()).error(),
            "Design session not found: missing");
}

// The state the caller received with a round stands in for the stored one
// only while the row holds exactly it.
TEST_F(StubbedRun, RetrieveFinalizeTakesTheCallersStateOnlyWhileTheRowHoldsIt) {
  // stale is taken before failed_criteria changes and the row is saved again, so it no longer
  // matches the row.
  ProductionGraphState state = new_state();
  behaviour_[Node::retrieve_context] = [](ProductionGraphState& s, const Json&) -> core::Result<void> {
    s.pending_production_retrieve_provider = Json{{"round", 1}};
    s.pending_retrieve = true;
    return {};
  };
  ASSERT_TRUE(run_production_graph(db(), state, Node::resolve_goal));
  const Json stale = select_production_run_result(state)->at("state");
  state.failed_criteria = {"stored after the stop"};
  ASSERT_TRUE(*persist_production_graph_state(db(), state));

  std::vector<std::vector<std::string>> seen;
  set_retrieve_agent_round_finalizer([&seen](ProductionGraphState& s, const Json&, bool) {
    seen.push_back(s.failed_criteria);
    s.failed_criteria.push_back("round " + std::to_string(seen.size()));
    // A round's milestone makes its checkpoint a new node run.
    record_production_node_milestone(s, Node::retrieve_context, ProductionTraceMilestoneStatus::completed, "round");
    // Returning true from the round finalizer is what this test uses for every round. Each call
    // records the criteria it saw and adds one, so the three calls show which state each finalize
    // started from.
    return core::Result<bool>(true);
  });
  // First call: the stale state differs from the row, so the row is used and the finalizer sees
  // only the stored criterion.
  auto first = finalize_production_retrieve_provider(db(), state.session_id, Json::object(), &stale);
  ASSERT_TRUE(first) << first.error();
  // Second call: the first result's state equals the row, so it is accepted and the finalizer sees
  // "round 1".
  auto second = finalize_production_retrieve_provider(db(), state.session_id, Json::object(), &first->at("state"));
  ASSERT_TRUE(second) << second.error();
  const Json unrelated = Json{{"pendingProductionRetrieveProvider", Json::object()}};
  // Third call: an unrelated document is passed, so the row is used again, which already holds
  // "round 2". The returned state then equals the row.
  auto third = finalize_production_retrieve_provider(db(), state.session_id, Json::object(), &unrelated);
  ASSERT_TRUE(third) << third.error();
  set_retrieve_agent_round_finalizer({});
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0], std::vector<std::string>({"stored after the stop"}));
  EXPECT_EQ(seen[1], std::vector<std::string>({"stored after the stop", "round 1"}));
  EXPECT_EQ(seen[2], std::vector<std::string>({"stored after the stop", "round 1", "round 2"}));
  EXPECT_EQ(third->at("state"), db::get_design_session_row(db(), state.session_id)->at("state"));
}

// A provider answer that reports failure is not an error from finalize. It comes back as a run
// result with ok false and the provider's message, and the row is stored as failed.
TEST_F(StubbedRun, WholeChapterFinalizeFailureIsARunResult) {
  ProductionGraphState state = new_state();
  behaviour_[Node::act] = [](ProductionGraphState& s, const Json&) -> core::Result<void> {
    s.pending_production_act_provider = PendingProductionProviderState{ProductionTask::translate, Json::object()};
    s.pending_provider = true;
    return {};
  };
  ASSERT_TRUE(run_production_graph(db(), state, Node::resolve_goal));
  auto result = finalize_production_act_provider(db(), state.session_id,
                                                 Json{{"ok", false}, {"error", "provider refused"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->at("ok").get<bool>());
  EXPECT_EQ(result->at("error"), "provider refused");
  EXPECT_EQ(db::get_design_session_row(db(), state.session_id)->at("state").at("status"), "failed");
}

// The request carries the key both in settings and in the runtime secrets map.
TEST_F(StubbedRun, APlantedKeyReachesNoStoredRow) {
  ProductionGraphState state = new_state(Json{{"settings", {{"apiKey", "sk-planted-key"},
                                                            {"__runtimeSecrets", {{"openai", "sk-planted-key"}}}}}});
  ASSERT_TRUE(run_production_graph(db(), state, Node::resolve_goal));
  // Joins the stored state text of the session row and every checkpoint, so one search covers
  // every saved document.
  auto rows = db().with_connection([](db::Connection& c) -> db::Result<std::string> {
    auto statement = c.prepare("SELECT state_json FROM design_sessions UNION ALL "
                               "SELECT state_json FROM design_session_checkpoints");
    if (!statement) return core::fail(statement.error());
    std::string all;
    while (true) {
      auto stepped = statement->step();
      if (!stepped) return core::fail(stepped.error());
      if (!*stepped) break;
      all += *statement->text(0);
    }
    return all;
  });
  ASSERT_TRUE(rows);
  EXPECT_FALSE(rows->empty());
  // The planted text appears in no stored row, so the key stays out of every save and checkpoint
  // of the run.
  EXPECT_EQ(rows->find("sk-planted-key"), std::string::npos);
}

}  // namespace production_run_test
}  // namespace talmosk::production_graph
