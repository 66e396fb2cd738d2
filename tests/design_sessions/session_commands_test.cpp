// The design session commands and the production run over node bodies that
// only record their milestones: the start checks in their order, the start
// options, the resume and read texts, and the retrieve stage's bounds with a
// retrieve round finalizer that asks for as many rounds as the test wants.
// Provider rounds go to the fake provider, or to a closed local port for a
// failing one.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <vector>

#include "db/design_sessions.hpp"
#include "design_sessions/production_run.hpp"
#include "design_sessions/start_checks.hpp"
#include "production_graph/nodes/retrieve_agent.hpp"
#include "production_graph/orchestrator/production_finalize.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "support/command_surface_fixture.hpp"
#include "support/mock_provider_server.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::design_sessions {
namespace session_commands_test {

using core::Json;
namespace pg = production_graph;

// Returned for a start without a production request of an accepted task, and for resume,
// invalidate or teardown of a session that is unknown or no longer names its production request.
constexpr const char* kRetiredText =
    "Worker design_goal_session is retired. Use productionActRequest/runChapterProduction; non-production design "
    "polish sessions no longer have a TS graph fallback.";
// Returned whenever TAL_MOSK_NATIVE_PROVIDER_HTTP is "0" or "false"; both values are used below.
constexpr const char* kDisabledText =
    "Native provider HTTP is disabled (TAL_MOSK_NATIVE_PROVIDER_HTTP=0). Production requires the native host.";

// Routes provider rounds to the fake provider, whose answers carry "provider":"fake".
Json fake_settings() { return Json{{"useFakeProvider", true}}; }

// Every body records its milestones; retrieve_context leaves a retrieve round
// pending when `agent_rounds` is set. The round finalizer asks for another
// round while fewer than `wanted_rounds` were finalized.
class StubbedSessions : public talmosk::testing::CommandSurfaceTest {
 protected:
  // The bodies capture this, so a test can change agent_rounds_ or wanted_rounds_ before it starts
  // a session and the next run sees the new value.
  void SetUp() override {
    for (std::size_t i = 0; i < pg::kProductionNodeCount; ++i) {
      const auto node = static_cast<pg::ProductionNodeId>(i);
      pg::set_production_node_body(node, [this, node](db::AppDb&, pg::ProductionGraphState& state, const Json&) {
        pg::record_production_node_milestone(state, node, pg::ProductionTraceMilestoneStatus::started);
        // Setting the provider state and both pending markers leaves the retrieve stage waiting
        // for a provider round, which the run then performs and hands to the finalizer.
        if (node == pg::ProductionNodeId::retrieve_context && agent_rounds_) {
          state.pending_production_retrieve_provider = pg::build_pending_retrieve_provider_state(state, 0);
          state.pending_retrieve = true;
          state.production_loop.pending_retrieve_continuation = true;
        }
        pg::record_production_node_milestone(state, node, pg::ProductionTraceMilestoneStatus::completed);
        return core::Result<void>{};
      });
    }
    // Returns true to ask for another round. With wanted_rounds_ 2, the first call sees one
    // answer, 1 < 2, and asks again; the second sees two, 2 < 2 is false, and it clears the
    // pending markers.
    pg::set_retrieve_agent_round_finalizer([this](pg::ProductionGraphState& state, const Json& answer, bool) {
      answers_.push_back(answer);
      const bool another = answers_.size() < wanted_rounds_;
      pg::record_production_node_milestone(state, pg::ProductionNodeId::retrieve_context,
                                           pg::ProductionTraceMilestoneStatus::completed, "round");
      // Clearing all three markers is what lets the graph go on past retrieval; a round that asks
      // again leaves them set.
      if (!another) {
        state.pending_production_retrieve_provider.reset();
        state.pending_retrieve = false;
        state.production_loop.pending_retrieve_continuation.reset();
      }
      return core::Result<bool>(another);
    });
  }
  // Empty bodies and an empty finalizer restore the default graph behaviour for whatever test runs
  // next.
  void TearDown() override {
    for (std::size_t i = 0; i < pg::kProductionNodeCount; ++i) {
      pg::set_production_node_body(static_cast<pg::ProductionNodeId>(i), {});
    }
    pg::set_retrieve_agent_round_finalizer({});
  }

  // The default settings are not a cloud profile, so no supervisor parent run is needed; the task
  // parameter exists to test the exact comparison of the task name.
  static Json start_payload(Json settings = fake_settings(), std::string task = "translate") {
    return Json{{"projectId", "p1"},
                {"entrySurface", "editor"},
                {"scopeChapterIds", {"ch1"}},
                {"productionActRequest", {{"task", task}, {"request", {{"chapterId", "ch1"}, {"settings", settings}}}}}};
  }
  // Reads the table directly, so a test can see whether a refused command still wrote a row.
  std::vector<std::string> session_ids() {
    auto ids = (*db_)->with_connection([](db::Connection& c) -> core::Result<std::vector<std::string>> {
      auto statement = c.prepare("SELECT id FROM design_sessions ORDER BY id");
      if (!statement) return core::fail(statement.error());
      std::vector<std::string> out;
      // Stops at the first step that fails or returns no row.
      for (auto row = statement->step(); row && *row; row = statement->step()) out.push_back(*statement->text(0));
      return out;
    });
    EXPECT_TRUE(ids) << ids.error();
    return ids ? *ids : std::vector<std::string>{};
  }
  // Counts checkpoints by a substring of nodeRunId; each finalized retrieve round leaves one.
  std::size_t finalize_checkpoints(const std::string& id) {
    std::size_t finalized = 0;
    for (const Json& checkpoint : checkpoints(id)) {
      if (checkpoint["nodeRunId"].get<std::string>().find("production-retrieve-provider-finalize") !=
          std::string::npos) {
        ++finalized;
      }
    }
    return finalized;
  }
  std::vector<Json> checkpoints(const std::string& id) {
    return ok("list_design_session_checkpoints_command", {{"sessionId", id}})["result"]["checkpoints"];
  }

  // When true, retrieve_context leaves a round pending; when false, the run needs no provider
  // round.
  bool agent_rounds_ = true;
  // Rounds after which the finalizer stops asking; the limit test raises it above the run's own
  // bound.
  std::size_t wanted_rounds_ = 2;
  // Every answer handed to the finalizer, in call order.
  std::vector<Json> answers_;
  talmosk::testing::ScopedEnv native_{"TAL_MOSK_NATIVE_PROVIDER_HTTP", std::nullopt};
};

// Each case breaks two checks and expects the text of the earlier one, which pins down the order.
// For example, a blank projectId together with an empty scope must give "projectId is required.",
// not the scope error.
TEST_F(StubbedSessions, StartChecksRunInOrderAndWriteNothing) {
  ASSERT_TRUE(talmosk::testing::register_supervisor_run(**db_, "parent-1", "production"));
  // Overlays top-level keys onto the default payload and leaves the other keys as they are.
  const auto with = [](std::initializer_list<std::pair<const char*, Json>> changes) {
    Json payload = start_payload();
    for (const auto& [key, value] : changes) payload[key] = value;
    return payload;
  };
  // An API provider profile, which makes a supervisor parent run mandatory.
  const Json cloud = Json{{"aiProvider", "api"}, {"apiService", "openai"}};
  struct Case {
    const char* name;
    Json payload;
    std::string error;
  };
  // The surface case shows that " Editor" is trimmed but still refused because of its case, and is
  // echoed as "Editor". The last three cases show that an empty legacy object passes, while a
  // non-empty one or a task other than exactly "translate" is refused.
  const std::vector<Case> cases{
      {"blank project before everything", with({{"projectId", "  "}, {"scopeChapterIds", Json::array()}}),
       "projectId is required."},
      {"empty scope before the surface", with({{"scopeChapterIds", Json::array()}, {"entrySurface", " "}}),
       "scopeChapterIds is required."},
      {"blank surface", with({{"entrySurface", " \t"}}), "entrySurface is required."},
      {"surface trimmed, then compared by case", with({{"entrySurface", " Editor"}}),
       "Invalid design session entrySurface: Editor"},
      {"cloud settings without a parent run",
       with({{"productionActRequest", {{"task", "polish"}, {"request", {{"settings", cloud}}}}},
             {"legacyActReviseRequest", {{"useChatRevise", true}}}}),
       "SEC_SUPERVISOR_PARENT_RUN_REQUIRED: supervisorParentRunId is required for cloud provider profiles."},
      {"an unknown parent run",
       with({{"productionActRequest",
              {{"task", "translate"}, {"request", {{"settings", cloud}, {"supervisorParentRunId", " other "}}}}}}),
       "SEC_SUPERVISOR_PARENT_RUN_UNKNOWN: supervisorParentRunId is not registered."},
      {"legacy chat revise before the task", with({{"legacyActReviseRequest", {{"useChatRevise", true}}},
                                                   {"productionActRequest", {{"task", "polish"}}}}),
       "Legacy chat-act context revise is retired. Send productionActRequest (runChapterProduction) for Assistant "
       "/revise."},
      {"legacy request with any key", with({{"legacyActReviseRequest", {{"useChatRevise", false}, {"x", 1}}}}),
       "legacyActReviseRequest is retired. Send productionActRequest (runChapterProduction) for translate/revise."},
      {"no production request", with({{"productionActRequest", nullptr}}), kRetiredText},
      {"another task, the empty legacy object passing", with({{"productionActRequest", {{"task", "polish"}}},
                                                              {"legacyActReviseRequest", Json::object()}}),
       kRetiredText},
      {"task compared exactly", start_payload(fake_settings(), "Translate"), kRetiredText},
  };
  for (const Case& c : cases) EXPECT_EQ(refused("start_design_session_command", c.payload), c.error) << c.name;
  // None of the refused starts left a session row.
  EXPECT_EQ(session_ids().size(), 0u);

  // Checked after all the cases, with valid input: the disabled path refuses too, writes no row
  // and never reaches the finalizer.
  const talmosk::testing::ScopedEnv off("TAL_MOSK_NATIVE_PROVIDER_HTTP", "0");
  EXPECT_EQ(refused("start_design_session_command", start_payload()), kDisabledText);
  EXPECT_EQ(session_ids().size(), 0u);
  EXPECT_TRUE(answers_.empty());
}

// Called without the fixture, so no database or node bodies are involved.
TEST(DesignSessionStartOptions, ScopeMergeClampsAndTask) {
  const Json revise_consult{{"task", "revise"}, {"request", {{"contextConsultRevise", true}}}};
  const std::vector<std::string> scope{"c2", "c1", "c2", " "};
  const std::vector<std::string> targets{"c1", "c3"};
  // The assistant surface with a revise task and contextConsultRevise true merges targets into
  // scope. Scope c2, c1, c2, " " is deduplicated in first-seen order and loses the blank, giving
  // c2, c1; then c3 is appended from the targets, and c1 is skipped as already present.
  auto merged = build_design_session_start_options("assistant", scope, &targets, std::nullopt, &revise_consult);
  EXPECT_EQ(merged.scope_chapter_ids, (std::vector<std::string>{"c2", "c1", "c3"}));
  EXPECT_TRUE(merged.production);
  EXPECT_EQ(merged.task, DesignSessionTask::revise);
  EXPECT_EQ(merged.revise_context_consult, true);

  // The string "true" is not a boolean, so the consult flag reads false and no merge happens; the
  // targets are kept separately.
  const Json revise_plain{{"task", "revise"}, {"request", {{"contextConsultRevise", "true"}}}};
  auto plain = build_design_session_start_options("assistant", scope, &targets, 7, &revise_plain);
  EXPECT_EQ(plain.scope_chapter_ids, (std::vector<std::string>{"c2", "c1"}));
  EXPECT_EQ(plain.revise_context_consult, false);
  EXPECT_EQ(plain.max_auto_repropose, 7u);
  EXPECT_EQ(plain.target_chapter_ids, targets);
  // The merge needs the assistant surface.
  EXPECT_EQ(build_design_session_start_options("editor", scope, &targets, {}, &revise_consult).scope_chapter_ids,
            (std::vector<std::string>{"c2", "c1"}));

  const Json translate{{"task", "translate"}};
  struct Clamp {
    std::optional<std::int64_t> given;
    std::uint32_t used;
  };
  // Absent, negative and zero all give 0, and 5000000000 saturates at the largest uint32 value.
  for (const Clamp& c : {Clamp{std::nullopt, 0}, Clamp{-3, 0}, Clamp{0, 0}, Clamp{1, 1},
                         Clamp{5000000000LL, std::numeric_limits<std::uint32_t>::max()}}) {
    auto options = build_design_session_start_options("editor", {"c1"}, nullptr, c.given, &translate);
    EXPECT_EQ(options.max_auto_repropose, c.used) << c.given.value_or(-99);
    // A translate task leaves the consult flag unset, not false.
    EXPECT_FALSE(options.revise_context_consult.has_value());
  }
  // A scope of only blank ids ends up empty.
  EXPECT_TRUE(build_design_session_start_options("editor", {""}, nullptr, {}, &translate).scope_chapter_ids.empty());
  // The task is compared untrimmed, so " revise" is not a production task; neither is a missing
  // request.
  const Json other{{"task", " revise"}};
  EXPECT_FALSE(build_design_session_start_options("editor", {"c1"}, nullptr, {}, &other).production);
  EXPECT_FALSE(build_design_session_start_options("editor", {"c1"}, nullptr, {}, nullptr).production);
}

TEST_F(StubbedSessions, GetListAndResumeTexts) {
  EXPECT_EQ(refused("get_design_session_command", {{"sessionId", "  "}}), "sessionId is required.");
  EXPECT_EQ(refused("list_design_session_checkpoints_command", {{"sessionId", ""}}), "sessionId is required.");
  // An unknown but non-blank id is answered with a null state, not refused.
  EXPECT_EQ(ok("get_design_session_command", {{"sessionId", "nobody"}}),
            (Json{{"success", true}, {"result", {{"state", nullptr}}}}));
  EXPECT_EQ(refused("resume_design_session_command", {{"sessionId", " "}, {"command", {{"type", "retry"}}}}),
            "sessionId is required.");
  EXPECT_EQ(refused("resume_design_session_command", {{"sessionId", "nobody"}, {"command", {{"type", "retry"}}}}),
            kRetiredText);

  // No retrieve round is pending, so the run finishes its bodies and the session ends up
  // interrupted.
  agent_rounds_ = false;
  const Json started = ok("start_design_session_command", start_payload());
  const std::string id = started["result"]["state"]["sessionId"];
  // The padded id is trimmed before the lookup.
  const Json read = ok("get_design_session_command", {{"sessionId", " " + id + " "}});
  EXPECT_EQ(read["result"]["state"], started["result"]["state"]);
  EXPECT_EQ(read["result"]["state"]["status"], "interrupted");

  struct Case {
    Json command;
    std::string error;
  };
  // The resume type is not trimmed: " retry" is refused and echoed with its leading space.
  const std::vector<Case> cases{
      {Json::object(), "Resume command type is required."},
      {{{"type", " retry"}}, "Unsupported resume command type:  retry"},
      {{{"type", "dismiss"}, {"proposalId", "  "}}, "Resume command proposalId is required."},
      {{{"type", "add_anchor_note"}, {"note", " "}}, "add_anchor_note requires a non-empty note."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refused("resume_design_session_command", {{"sessionId", id}, {"command", c.command}}), c.error)
        << c.command.dump();
  }
  // A retry runs the production again and leaves the session interrupted.
  const Json retried = ok("resume_design_session_command", {{"sessionId", id}, {"command", {{"type", "retry"}}}});
  EXPECT_EQ(retried["result"]["ok"], true);
  EXPECT_EQ(retried["result"]["state"]["status"], "interrupted");
  {
    // "false" turns the native path off just as "0" does; the scope ends before the cancel below.
    const talmosk::testing::ScopedEnv off("TAL_MOSK_NATIVE_PROVIDER_HTTP", "false");
    EXPECT_EQ(refused("resume_design_session_command", {{"sessionId", id}, {"command", {{"type", "retry"}}}}),
              kDisabledText);
  }
  // A cancel ends the session and releases its request: the answer still
  // reports the ended state, and the session no longer resumes.
  const Json cancelled = ok("resume_design_session_command", {{"sessionId", id}, {"command", {{"type", "cancel"}}}});
  EXPECT_EQ(cancelled["result"]["ok"], true);
  EXPECT_EQ(cancelled["result"]["state"]["status"], "cancelled");
  EXPECT_EQ(refused("resume_design_session_command", {{"sessionId", id}, {"command", {{"type", "retry"}}}}),
            kRetiredText);
}

// Both rounds run inside the start command, so its answer no longer asks for a retrieve finalize
// and two finalize checkpoints are stored.
TEST_F(StubbedSessions, RetrieveRoundsAreFinalizedUntilTheGraphGoesOn) {
  const Json started = ok("start_design_session_command", start_payload());
  ASSERT_EQ(answers_.size(), 2u);
  for (const Json& answer : answers_) EXPECT_EQ(answer["provider"], "fake") << answer.dump();
  EXPECT_EQ(started["result"]["ok"], true);
  EXPECT_FALSE(started["result"].contains("needsProductionRetrieveFinalize"));
  EXPECT_EQ(finalize_checkpoints(started["result"]["state"]["sessionId"]), 2u);
}

// The finalizer never stops asking, so eight rounds are finalized and persisted before the ninth
// is refused, and the stored state is still waiting on retrieval.
TEST_F(StubbedSessions, ANinthRoundFailsWithEightRoundsPersisted) {
  wanted_rounds_ = 100;
  EXPECT_EQ(refused("start_design_session_command", start_payload()),
            "Production retrieve exceeded provider round limit.");
  EXPECT_EQ(answers_.size(), 8u);
  const std::vector<std::string> ids = session_ids();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(finalize_checkpoints(ids[0]), 8u);
  const Json state = ok("get_design_session_command", {{"sessionId", ids[0]}})["result"]["state"];
  EXPECT_EQ(state["pendingRetrieve"], true);
}

// A local provider at a closed port with one attempt makes the round fail. The command itself
// succeeds, but its result has ok false, an error text and retrieval still pending, and the
// finalizer is never called.
TEST_F(StubbedSessions, AFailedRoundEndsWithTheFailedResultOrFallsBackOnHostBlocks) {
  const talmosk::testing::ScopedEnv one_attempt("TAL_MOSK_PROVIDER_MAX_RETRIES", "1");
  const Json failing{{"aiProvider", "local"},
                     {"localServerPort", talmosk::testing::closed_local_port()},
                     {"activeLocalModelId", "m"},
                     {"providerRetry", {{"maxAttempts", 1}}}};
  const Json failed = ok("start_design_session_command", start_payload(failing));
  EXPECT_EQ(failed["result"]["ok"], false);
  EXPECT_TRUE(failed["result"]["error"].is_string());
  EXPECT_EQ(failed["result"]["state"]["pendingRetrieve"], true);
  EXPECT_TRUE(answers_.empty());

  // With host-retrieved blocks the round is finalized with the fallback output.
  pg::set_production_node_body(pg::ProductionNodeId::retrieve_context,
                               [](db::AppDb&, pg::ProductionGraphState& state, const Json&) {
                                 state.retrieved_context_blocks = {Json{{"text", "a"}}, Json{{"text", "b"}}};
                                 state.pending_production_retrieve_provider =
                                     pg::build_pending_retrieve_provider_state(state, 0);
                                 state.pending_retrieve = true;
                                 return core::Result<void>{};
                               });
  // One round is enough, so the finalizer stops after the fallback answer.
  wanted_rounds_ = 1;
  const Json fallen_back = ok("start_design_session_command", start_payload(failing));
  EXPECT_EQ(fallen_back["result"]["ok"], true) << fallen_back.dump();
  ASSERT_EQ(answers_.size(), 1u);
  // The fallback answer has empty content and an envelope with no calls and no results.
  EXPECT_EQ(answers_[0], (Json{{"content", ""},
                               {"provider", "retrieve-agent-fallback"},
                               {"providerToolEnvelope", {{"calls", Json::array()}, {"results", Json::array()}}}}));
}

// The waiting result asks for a retrieve finalize, yet a request whose task is not exactly
// "translate" leaves it untouched.
TEST_F(StubbedSessions, TheRunLeavesOtherRunsAloneAndRefusesWithoutTheProviderPath) {
  const Json waiting{{"ok", true}, {"needsProductionRetrieveFinalize", true}, {"state", {{"sessionId", "s"}}}};
  std::atomic<int> events = 0;
  const pg::ProductionProgressSink sink = [&events](std::string_view, const Json&) { ++events; };
  for (const Json& request : {Json{{"task", "Translate"}}, Json{{"task", " revise"}}, Json::object()}) {
    auto ran = run_design_session_production(waiting, &request, sink, **db_);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*ran, waiting) << request.dump();
  }
  // No progress sink is left installed after these calls.
  EXPECT_EQ(pg::current_production_progress_sink(), nullptr);
  const Json translate{{"task", "translate"}};
  Json text_flag = waiting;
  // The flag must be the boolean true; the string "true" leaves the result unchanged and emits no
  // events.
  text_flag["needsProductionRetrieveFinalize"] = "true";
  auto unchanged = run_design_session_production(text_flag, &translate, sink, **db_);
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_EQ(*unchanged, text_flag);
  EXPECT_EQ(events, 0);

  // A result with no pending finalize is still refused while the native path is off, and the sink
  // is cleared again.
  const talmosk::testing::ScopedEnv off("TAL_MOSK_NATIVE_PROVIDER_HTTP", "0");
  const Json idle{{"ok", true}, {"state", {{"sessionId", "s"}}}};
  auto refused_run = run_design_session_production(idle, &translate, sink, **db_);
  ASSERT_FALSE(refused_run);
  EXPECT_EQ(refused_run.error(), kDisabledText);
  EXPECT_EQ(pg::current_production_progress_sink(), nullptr);
}

TEST_F(StubbedSessions, InvalidationRaisesTheGenerationAndTeardownEndsTheSession) {
  agent_rounds_ = false;
  const auto new_session = [this]() -> std::string {
    return ok("start_design_session_command", start_payload())["result"]["state"]["sessionId"];
  };
  const auto stored = [this](const std::string& id) {
    return ok("get_design_session_command", {{"sessionId", id}})["result"]["state"];
  };
  const auto invalidate = [this](const std::string& id) {
    return ok("invalidate_design_session_compile_command", {{"sessionId", id}})["result"]["ok"];
  };
  // Writes the generation straight into the stored row, bypassing the command.
  const auto store_generation = [&](const std::string& id, std::uint64_t generation) {
    Json state = stored(id);
    state["compileGraphInvalidationGeneration"] = generation;
    ASSERT_TRUE(db::upsert_design_session_row(**db_, state));
  };

  const std::string first = new_session();
  // A padded id is trimmed; each invalidation raises the generation by one, from 0 to 1 and then
  // to 2.
  EXPECT_EQ(invalidate(" " + first + " "), true);
  EXPECT_EQ(stored(first)["compileGraphInvalidationGeneration"], 1);
  EXPECT_EQ(invalidate(first), true);
  EXPECT_EQ(stored(first)["compileGraphInvalidationGeneration"], 2);
  // No map entry yet for a session, as after a restart: the stored value is the base.
  const std::string restarted = new_session();
  store_generation(restarted, 5);
  EXPECT_EQ(invalidate(restarted), true);
  EXPECT_EQ(stored(restarted)["compileGraphInvalidationGeneration"], 6);
  const std::string saturated = new_session();
  // Stored at the uint32 maximum, the generation stays there instead of growing past it.
  store_generation(saturated, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(invalidate(saturated), true);
  EXPECT_EQ(stored(saturated)["compileGraphInvalidationGeneration"], std::numeric_limits<std::uint32_t>::max());

  // The teardown resumes the interrupted session with an accept; a completed
  // session is then left alone by both commands.
  EXPECT_EQ(ok("teardown_design_session_on_accept_command", {{"sessionId", first}, {"proposalId", " p-1 "}}),
            (Json{{"success", true}, {"result", {{"ok", true}}}}));
  const Json completed = stored(first);
  EXPECT_EQ(completed["status"], "completed");
  EXPECT_TRUE(checkpoints(first).empty());
  // The ended session no longer names its production request: both commands refuse it.
  EXPECT_EQ(refused("invalidate_design_session_compile_command", {{"sessionId", first}}), kRetiredText);

  // A failed session keeps its status, releases its working data and loses its checkpoints.
  Json failed = stored(restarted);
  failed["status"] = "failed";
  ASSERT_TRUE(db::upsert_design_session_row(**db_, failed));
  ASSERT_FALSE(checkpoints(restarted).empty());
  ok("teardown_design_session_on_accept_command", {{"sessionId", restarted}, {"proposalId", "p-2"}});
  EXPECT_EQ(stored(restarted)["status"], "failed");
  EXPECT_TRUE(checkpoints(restarted).empty());
  // The teardown keeps the failed status but drops the designCompile data and every checkpoint.
  EXPECT_FALSE(stored(restarted).contains("designCompile"));

  // A completed session that still names its request: nothing changes.
  Json done = stored(saturated);
  done["status"] = "completed";
  ASSERT_TRUE(db::upsert_design_session_row(**db_, done));
  // A completed session that still names its request answers false and is stored exactly as
  // before.
  EXPECT_EQ(invalidate(saturated), false);
  EXPECT_EQ(stored(saturated), done);

  struct Case {
    const char* command;
    Json payload;
    std::string error;
  };
  // A blank sessionId is reported before a blank proposalId; with a non-blank id, the proposal
  // check comes before the lookup, so "s" is never looked up.
  const std::vector<Case> cases{
      {"invalidate_design_session_compile_command", {{"sessionId", " "}}, "sessionId is required."},
      {"invalidate_design_session_compile_command", {{"sessionId", "nobody"}}, kRetiredText},
      {"teardown_design_session_on_accept_command", {{"sessionId", ""}, {"proposalId", " "}}, "sessionId is required."},
      {"teardown_design_session_on_accept_command", {{"sessionId", "s"}, {"proposalId", " "}}, "proposalId is required."},
      {"teardown_design_session_on_accept_command", {{"sessionId", "nobody"}, {"proposalId", "p"}}, kRetiredText},
  };
  for (const Case& c : cases) EXPECT_EQ(refused(c.command, c.payload), c.error) << c.command << c.payload.dump();
  // Turning off the native path refuses both commands even for an existing session.
  const talmosk::testing::ScopedEnv off("TAL_MOSK_NATIVE_PROVIDER_HTTP", "0");
  EXPECT_EQ(refused("invalidate_design_session_compile_command", {{"sessionId", saturated}}), kDisabledText);
  EXPECT_EQ(refused("teardown_design_session_on_accept_command", {{"sessionId", saturated}, {"proposalId", "p"}}),
            kDisabledText);
}

TEST(DesignSessionRetrieveRound, SamplingAndRunIdDefaults) {
  struct Case {
    Json settings;
    double temperature;
    std::uint32_t tokens;
  };
  // Defaults are temperature 0.2 and 8192 tokens. A token count is used only as an integer within
  // uint32, so -5, 2.5 and 5000000000 all fall back while 0 is kept. The temperature must be a
  // number: integer 1 gives 1.0, while the string "0.9" falls back.
  const std::vector<Case> cases{
      {Json::object(), 0.2, 8192},
      {{{"maxOutputTokens", 4000}, {"temperature", 1}}, 1.0, 4000},
      {{{"maxOutputTokens", -5}}, 0.2, 8192},
      {{{"maxOutputTokens", 2.5}, {"temperature", "0.9"}}, 0.2, 8192},
      {{{"maxOutputTokens", 5000000000LL}, {"temperature", 0.7}}, 0.7, 8192},
      {{{"maxOutputTokens", 0}}, 0.2, 0},
  };
  for (const Case& c : cases) {
    const RetrieveRoundSampling sampling = read_retrieve_round_sampling(c.settings);
    EXPECT_DOUBLE_EQ(sampling.temperature, c.temperature) << c.settings.dump();
    EXPECT_EQ(sampling.max_output_tokens, c.tokens) << c.settings.dump();
  }
  // A runId is used as given, even " ", only when it is a non-empty string; otherwise the session
  // id gets ":retrieve-provider" appended.
  EXPECT_EQ(retrieve_round_run_id(Json::object(), "s1"), "s1:retrieve-provider");
  EXPECT_EQ(retrieve_round_run_id(Json{{"runId", ""}}, "s1"), "s1:retrieve-provider");
  EXPECT_EQ(retrieve_round_run_id(Json{{"runId", 5}}, "s1"), "s1:retrieve-provider");
  EXPECT_EQ(retrieve_round_run_id(Json{{"runId", " "}}, "s1"), " ");
  EXPECT_EQ(retrieve_round_run_id(Json{{"runId", "r-9"}}, "s1"), "r-9");
}

TEST_F(StubbedSessions, CompletionStepsOnAStateThatDoesNotParse) {
  // A state that is a string, not an object, so it cannot be read as a session state.
  const Json odd{{"ok", true}, {"state", "not a state"}};
  auto persisted = persist_design_session_result(odd, **db_, true);
  ASSERT_TRUE(persisted) << persisted.error();
  // Persisting such a result returns it unchanged, with no error.
  EXPECT_EQ(*persisted, odd);
  auto mirrored = verify_production_state_mirror(*persisted, true);
  ASSERT_FALSE(mirrored);
  EXPECT_EQ(mirrored.error(), "Production graph state could not be mirrored by the native contract.");
  // With the check flag off, or when the result is not ok, the mirror check passes without reading
  // the state.
  EXPECT_TRUE(verify_production_state_mirror(odd, false));
  EXPECT_TRUE(verify_production_state_mirror(Json{{"ok", false}}, true));
}

}  // namespace session_commands_test
}  // namespace talmosk::design_sessions
