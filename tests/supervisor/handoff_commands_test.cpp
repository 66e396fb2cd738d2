// The supervisor's hand-off commands through the command surface, with the
// readiness, classification and input rules they rest on.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "db/supervisor_runs.hpp"
#include "supervisor/handoff_inputs.hpp"
#include "supervisor/handoff_rules.hpp"
#include "support/command_surface_fixture.hpp"

namespace talmosk::supervisor {
namespace handoff_commands_test {

using core::Json;

// dispatch wraps the request under "input" and expects success. runs returns the "runs" array of
// the list command, passing any filter or limit unchanged.
class SupervisorHandoff : public testing::CommandSurfaceTest {
 protected:
  Json dispatch(const Json& input) { return ok("dispatch_supervisor_handoff_command", Json{{"input", input}}); }
  Json runs(Json payload = Json::object()) { return ok("list_supervisor_runs_command", std::move(payload)).at("runs"); }
};

// Each case gives readiness flags and the blocker codes expected in rank order, whatever the key
// order in the JSON. Only the boolean true sets a flag: strings, numbers and null do not, unknown
// keys are ignored, and null, array or string input yields no blockers. queuePaused only adds a
// notice and never blocks.
TEST(SupervisorReadiness, BlockersFollowTheirRankAndOnlyTrueSetsAFlag) {
  struct Case {
    const char* flags;
    std::vector<std::string> codes;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {"{}", {}, {}},
      {R"({"queuePaused":true})", {}, {"Batch queue is paused."}},
      {R"({"sourceDrift":true,"missingProvider":true})", {"missingProvider", "sourceDrift"}, {}},
      {R"({"missingSource":"true","missingProvider":1,"missingBibles":null,"other":true})", {}, {}},
      {R"({"missingSource":true,"missingProvider":true,"missingBibles":true,"missingProposal":true,
           "sourceDrift":true,"queuePaused":true,"budgetImpossible":true})",
       {"missingSource", "missingProvider", "missingBibles", "missingProposal", "sourceDrift", "budgetImpossible"},
       {"Batch queue is paused."}},
      {"null", {}, {}},
      {"[true]", {}, {}},
      {R"("missingSource")", {}, {}},
  };
  for (const Case& c : cases) {
    const SupervisorReadinessReport report = build_supervisor_readiness_report(Json::parse(c.flags));
    std::vector<std::string> codes;
    for (const auto& blocker : report.blockers) codes.push_back(blocker.code);
    EXPECT_EQ(codes, c.codes) << c.flags;
    EXPECT_EQ(report.notices, c.notices) << c.flags;
    // ok is true exactly when no blocker was found, so a paused queue on its own still reports ok.
    EXPECT_EQ(report.ok, c.codes.empty()) << c.flags;
  }
  // The JSON form lists each blocker with its code and message, next to the notices, the ok flag
  // and the schema name.
  EXPECT_EQ(readiness_report_json(build_supervisor_readiness_report(Json{{"missingBibles", true}})),
            Json::parse(R"({"blockers":[{"code":"missingBibles",
                             "message":"Required Style or World Bible data is missing on disk."}],
                            "notices":[],"ok":false,"schema":"tal-mosk.supervisor-readiness.v1"})"));
}

// The entry point is trimmed, and a missing or non-string entry point reads as "unknown". An
// unrecognised name still classifies as production with intent production.unknown. For the
// production entry points the task must be exactly "revise" after trimming to give
// production.revise; "Revise", a number or an absent task gives production.translate. Scope fields
// only matter for their own kind.
TEST(SupervisorClassification, EntryPointTaskAndScopeGiveTheKindAndIntent) {
  struct Case {
    const char* request;
    const char* kind;
    const char* intent;
    const char* entry_point;
  };
  const Case cases[] = {
      {R"({"entryPoint":" runChapterProduction ","task":" revise "})", "production", "production.revise",
       "runChapterProduction"},
      {R"({"entryPoint":"chatProductionActions","task":"translate"})", "production", "production.translate",
       "chatProductionActions"},
      {R"({"entryPoint":"chatProductionActions","task":"Revise"})", "production", "production.translate",
       "chatProductionActions"},
      {R"({"entryPoint":"chatProductionActions","task":7})", "production", "production.translate",
       "chatProductionActions"},
      {R"({"entryPoint":"RunChapterProduction"})", "production", "production.unknown", "RunChapterProduction"},
      {R"({})", "production", "production.unknown", "unknown"},
      {R"({"entryPoint":42})", "production", "production.unknown", "unknown"},
      {R"({"entryPoint":"   "})", "production", "production.unknown", ""},
      {R"({"entryPoint":"chatSendMessageStream","task":"revise"})", "consult", "consult.answer",
       "chatSendMessageStream"},
      {R"({"entryPoint":"promoteChatProposalFile"})", "proposal_promotion", "proposal.promote",
       "promoteChatProposalFile"},
      {R"({"entryPoint":"promoteChatProposalFile","scope":{"promotionKind":"style"}})", "proposal_promotion",
       "proposal.promote.style", "promoteChatProposalFile"},
      {R"({"entryPoint":"promoteChatProposalFile","scope":{"promotionKind":"  cover art "}})", "proposal_promotion",
       "proposal.promote.cover art", "promoteChatProposalFile"},
      {R"({"entryPoint":"compare_promote","scope":{"promotionKind":"world"}})", "proposal_promotion",
       "proposal.promote.world", "compare_promote"},
      {R"({"entryPoint":"compare_promote","scope":{"promotionKind":7}})", "proposal_promotion",
       "proposal.promote.chapter", "compare_promote"},
      {R"({"entryPoint":"compare_promote","scope":{"promotionKind":""}})", "proposal_promotion",
       "proposal.promote.chapter", "compare_promote"},
      {R"({"entryPoint":"world_extraction","scope":{"maintenanceTask":"repair"}})", "maintenance",
       "maintenance.repair", "world_extraction"},
      {R"({"entryPoint":"repairWorldExtractionProposals","scope":{"maintenanceTask":"  "}})", "maintenance",
       "maintenance.repair", "repairWorldExtractionProposals"},
      {R"({"entryPoint":"runChapterProduction","scope":{"maintenanceTask":"repair","promotionKind":"style"}})",
       "production", "production.translate", "runChapterProduction"},
      {R"({"entryPoint":"parse_chapters"})", "intake", "intake.import", "parse_chapters"},
      {R"({"entryPoint":"publication_export"})", "publishing", "publishing.export", "publication_export"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classification_json(classify_supervisor_request(Json::parse(c.request))),
              (Json{{"childGraphKind", c.kind}, {"intent", c.intent}, {"entryPoint", c.entry_point}}))
        << c.request;
  }
  // The intake kind uses the supervisor pipeline's schema rather than a graph schema of its own.
  EXPECT_EQ(supervisor_graph_table(ChildGraphKind::intake).schema, "tal-mosk.supervisor-pipeline.v1");
  EXPECT_EQ(supervisor_graph_table(ChildGraphKind::maintenance).schema, "tal-mosk.maintenance-graph.v1");
  EXPECT_EQ(supervisor_graph_table(ChildGraphKind::proposal_promotion).schema,
            "tal-mosk.proposal-promotion-graph.v1");
}

// The observe reader accepts either an object with extra members allowed, or a positional array of
// exactly three elements. Each fault is reported in the exact wording shown, and an empty fault
// string means the record was read.
TEST(SupervisorInputs, RecordsReadByTheSharedReaderAndTheDispatchIsWrittenBack) {
  struct Case {
    const char* observe;
    const char* fault;  // empty: readable
  };
  const Case observes[] = {
      {R"({"parentRunId":"r","status":"completed"})", ""},
      {R"(["r","completed",null])", ""},
      {R"({"parentRunId":"r","status":"completed","extra":1})", ""},
      {R"(["r","completed"])", "invalid length 2, expected struct SupervisorHandoffObserveInputNative with 3 elements"},
      {R"({"parentRunId":"r"})", "missing field `status`"},
      {R"({"parentRunId":5,"status":"x"})", "invalid type: integer `5`, expected a string"},
      {R"("r")", "invalid type: string \"r\", expected struct SupervisorHandoffObserveInputNative"},
  };
  for (const Case& c : observes) {
    auto read = read_supervisor_observe_input(Json::parse(c.observe));
    EXPECT_EQ(read ? std::string() : read.error(), c.fault) << c.observe;
  }
  // A null third element reads as no child run id.
  EXPECT_FALSE(read_supervisor_observe_input(Json::parse(R"(["r","s",null])"))->child_run_id.has_value());

  // scope must be present but may be null. A readiness flag of the wrong type ("yes") fails here,
  // even though the readiness report itself would simply ignore it.
  EXPECT_TRUE(read_supervisor_dispatch_input(Json::parse(R"({"entryPoint":"x","readiness":{},"scope":null})")));
  EXPECT_EQ(read_supervisor_dispatch_input(Json::parse(R"({"entryPoint":"x","readiness":{}})")).error(),
            "missing field `scope`");
  EXPECT_FALSE(read_supervisor_dispatch_input(
      Json::parse(R"({"entryPoint":"x","readiness":{"missingSource":"yes"},"scope":{}})")));

  auto read = read_supervisor_dispatch_input(
      Json::parse(R"({"entryPoint":"consult","readiness":{"sourceDrift":true},"scope":{"a":1},"extra":true})"));
  ASSERT_TRUE(read) << read.error();
  // Writing back names every member, with null for those that are absent. The unknown "extra"
  // member is dropped, and readiness is expanded to all seven flags.
  EXPECT_EQ(write_supervisor_dispatch_input(*read), Json::parse(R"({"entryPoint":"consult","task":null,
      "consultParentRunId":null,"readiness":{"missingSource":null,"missingProvider":null,"missingBibles":null,
      "missingProposal":null,"sourceDrift":true,"queuePaused":null,"budgetImpossible":null},"scope":{"a":1}})"));
  // The positional form is entryPoint, task, consultParentRunId, readiness and scope. Here
  // readiness is itself a seven-element array in blocker rank order, so the fifth element is
  // sourceDrift; both forms write back identically.
  auto from_array = read_supervisor_dispatch_input(Json::parse(R"(["consult",null,null,[null,null,null,null,true,null,null],{"a":1}])"));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(write_supervisor_dispatch_input(*from_array), write_supervisor_dispatch_input(*read));
}

TEST_F(SupervisorHandoff, AnAcceptedDispatchIsStoredAndListedFirst) {
  const Json answer = dispatch(Json::parse(R"({"entryPoint":"runChapterProduction","task":"revise",
      "readiness":{"missingSource":false,"missingProvider":false,"missingBibles":false,"missingProposal":false,
                   "sourceDrift":false,"queuePaused":false,"budgetImpossible":false},
      "scope":{"projectId":"p1","chapterId":"c1"}})"));
  EXPECT_EQ(answer.at("ok"), true);
  EXPECT_EQ(answer.at("blocked"), false);
  EXPECT_FALSE(answer.contains("record"));
  const std::string id = answer.at("parentRunId").get<std::string>();
  // A fresh id has the 36-character layout of a version-4 UUID, with the version digit '4' at
  // index 14.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(answer.at("scope"), Json::parse(R"({"projectId":"p1","chapterId":"c1"})"));
  EXPECT_EQ(answer.at("handoff").at("pipeline"), Json::parse(R"({"schema":"tal-mosk.supervisor-pipeline.v1",
      "nodesCompleted":["classify_intent","normalize_request","check_readiness","pre_dispatch_guard",
                        "context_egress_harness","dispatch_child_graph"],"stoppedAt":null})"));
  EXPECT_EQ(answer.at("handoff").at("schema"), "tal-mosk.supervisor-trace.v1");

  // The list filters by the projectId inside the stored scope. A new run is stored with status
  // "dispatched" and the pinned creation time.
  const Json listed = runs(Json{{"projectId", "p1"}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("parentRunId"), id);
  EXPECT_EQ(listed[0].at("childGraphKind"), "production");
  EXPECT_EQ(listed[0].at("intent"), "production.revise");
  EXPECT_EQ(listed[0].at("status"), "dispatched");
  EXPECT_EQ(listed[0].at("createdAt"), testing::kPinnedTime);
}

// A requested id is trimmed and reused: dispatching it twice refreshes one run. A blank id or a
// non-string one gets a fresh id each time, so three runs are stored in total.
TEST_F(SupervisorHandoff, TheParentRunIdIsTheTrimmedRequestedOneOrFresh) {
  const Json base = Json::parse(R"({"entryPoint":"consult","readiness":{},"scope":{}})");
  Json requested = base;
  requested["consultParentRunId"] = "  run-7 ";
  EXPECT_EQ(dispatch(requested).at("parentRunId"), "run-7");
  EXPECT_EQ(dispatch(requested).at("parentRunId"), "run-7");  // the same run is refreshed
  requested["consultParentRunId"] = "   ";
  const Json first = dispatch(requested).at("parentRunId");
  requested["consultParentRunId"] = 5;  // unreadable: the request goes on as it came
  const Json second = dispatch(requested).at("parentRunId");
  EXPECT_NE(first, second);
  EXPECT_NE(first, "run-7");
  EXPECT_EQ(runs().size(), 3u);
}

// A refusal answers with the message of the highest-ranked blocker, so missingProvider wins over
// sourceDrift. The completed nodes depend on the classified kind, and nothing is stored.
TEST_F(SupervisorHandoff, RefusalsAnswerTheFirstBlockerAndStoreNothing) {
  struct Case {
    const char* input;
    const char* error;
    std::vector<std::string> nodes;
  };
  const Case cases[] = {
      {R"({"entryPoint":"consult","readiness":{"sourceDrift":true,"missingProvider":true},"scope":{}})",
       "No configured provider slot is available.", {"classify_intent", "normalize_request", "check_readiness"}},
      {R"({"entryPoint":"world_extraction","readiness":{"missingBibles":true},"scope":{}})",
       "Required Style or World Bible data is missing on disk.", {"classify_maintenance", "check_readiness"}},
      // No readiness member: the request's own top-level flags count.
      {R"({"entryPoint":"compare_promote","missingSource":true})", "Chapter source text is missing for production.",
       {"classify_promotion", "check_readiness"}},
  };
  for (const Case& c : cases) {
    const Json answer = dispatch(Json::parse(c.input));
    EXPECT_EQ(answer.at("ok"), false) << c.input;
    EXPECT_EQ(answer.at("blocked"), true) << c.input;
    EXPECT_EQ(answer.at("error"), c.error) << c.input;
    EXPECT_EQ(answer.at("handoff").at("pipeline").at("nodesCompleted"), Json(c.nodes)) << c.input;
    EXPECT_EQ(answer.at("handoff").at("pipeline").at("stoppedAt"), "check_readiness") << c.input;
    for (const char* key : {"parentRunId", "scope", "record"}) EXPECT_FALSE(answer.contains(key)) << c.input;
  }
  EXPECT_TRUE(runs().empty());
}

TEST_F(SupervisorHandoff, AcceptedShapesOfUnusualRequests) {
  // A paused queue does not refuse the dispatch; the notice travels in the answer's readiness
  // part.
  const Json paused = dispatch(Json::parse(R"({"entryPoint":"bulk_import","readiness":{"queuePaused":true},"scope":{}})"));
  EXPECT_EQ(paused.at("ok"), true);
  EXPECT_EQ(paused.at("handoff").at("readiness").at("notices"), Json::array({"Batch queue is paused."}));

  // The production alias of the command accepts a null readiness and a missing scope, and answers
  // with an empty scope object.
  const Json null_readiness = ok("dispatch_supervisor_production_handoff_command",
                                 Json{{"input", Json::parse(R"({"entryPoint":"consult","readiness":null})")}});
  EXPECT_EQ(null_readiness.at("ok"), true);
  EXPECT_EQ(null_readiness.at("scope"), Json::object());

  // A scope that is not an object is echoed back unchanged.
  const Json text_scope = dispatch(Json::parse(R"({"entryPoint":"consult","readiness":{},"scope":"chapter 3"})"));
  EXPECT_EQ(text_scope.at("scope"), "chapter 3");

  // Moving the clock forward makes the promotion run the newest, so it is listed first.
  clock_.set(core::SystemTime(std::chrono::milliseconds(1700000009000)));
  const Json promotion = dispatch(
      Json::parse(R"({"entryPoint":"compare_promote","readiness":{},"scope":{"promotionKind":"metadata"}})"));
  EXPECT_EQ(promotion.at("handoff").at("pipeline").at("schema"), "tal-mosk.proposal-promotion-graph.v1");
  EXPECT_EQ(promotion.at("handoff").at("pipeline").at("nodesCompleted").back(), "apply_promotion");
  EXPECT_EQ(runs()[0].at("intent"), "proposal.promote.metadata");
}

// Observing the same run five times leaves only the last status, "completed", on the stored run.
// The child run id is merged into the stored scope.
TEST_F(SupervisorHandoff, ObserveRecordsTheOutcomeAndSuggestsTheNextAction) {
  const std::string id =
      dispatch(Json::parse(R"({"entryPoint":"consult","readiness":{},"scope":{"projectId":"p"}})")).at("parentRunId");
  struct Case {
    Json status;
    const char* recorded;
    const char* next;
  };
  // The status is trimmed but matched case-sensitively: only "failed" suggests a retry and only
  // "cancelled" carries a message. "Failed" is recorded as given with no suggested action.
  const Case cases[] = {
      {" failed ", "failed", R"({"kind":"retry_or_review","message":"Review child graph outcome or retry the action."})"},
      {"Failed", "Failed", R"({"kind":"none"})"},
      {"cancelled", "cancelled", R"({"kind":"none","message":"Supervisor handoff was cancelled."})"},
      {"", "", R"({"kind":"none"})"},
      {"completed", "completed", R"({"kind":"none"})"},
  };
  for (const Case& c : cases) {
    const Json answer = ok("observe_supervisor_handoff_command",
                           Json{{"input", {{"parentRunId", " " + id + " "}, {"status", c.status}, {"childRunId", "t1"}}}});
    EXPECT_EQ(answer, (Json{{"success", true}, {"parentRunId", id}, {"status", c.recorded},
                            {"nextAction", Json::parse(c.next)}}))
        << c.status;
  }
  const Json listed = runs(Json{{"projectId", "p"}});
  EXPECT_EQ(listed[0].at("status"), "completed");
  EXPECT_EQ(listed[0].at("scope"), Json::parse(R"({"projectId":"p","childRunId":"t1"})"));

  // The error for an unknown run id is the database's own text. A missing status is reported with
  // the observe-input prefix.
  EXPECT_EQ(refused("observe_supervisor_handoff_command", Json{{"input", {{"parentRunId", "  "}, {"status", "x"}}}}),
            "parentRunId is required.");
  EXPECT_EQ(refused("observe_supervisor_production_handoff_command",
                    Json{{"input", {{"parentRunId", "nobody"}, {"status", "completed"}}}}),
            "Query returned no rows");
  EXPECT_EQ(refused("observe_supervisor_handoff_command", Json{{"input", {{"parentRunId", id}}}}),
            "Invalid supervisor observe input: missing field `status`");
}

TEST_F(SupervisorHandoff, ConfirmMovesAPendingConfirmationOnce) {
  {
    auto lock = (**db_).lock();
    ASSERT_TRUE(db::insert_supervisor_pending_confirm(lock->connection(),
                                                      Json{{"confirmId", "c-1"}, {"parentRunId", "r"}}));
  }
  // The id is trimmed. A second confirm of the same id is refused because the entry is no longer
  // pending.
  EXPECT_EQ(ok("confirm_supervisor_pending_command", Json{{"input", {{"confirmId", " c-1 "}}}}),
            (Json{{"success", true}, {"confirmId", "c-1"}, {"status", "confirmed"}}));
  EXPECT_EQ(refused("confirm_supervisor_pending_command", Json{{"input", {{"confirmId", "c-1"}}}}),
            "Pending confirmation was not found or already resolved.");
  EXPECT_EQ(refused("confirm_supervisor_pending_command", Json{{"input", {{"confirmId", ""}}}}),
            "confirmId is required.");
  EXPECT_EQ(refused("confirm_supervisor_pending_command", Json{{"input", 5}}),
            "Invalid supervisor confirm input: invalid type: integer `5`, expected struct "
            "SupervisorConfirmPendingInputNative");
}

// The default limit is 20. A limit of 0 still returns one run, and a limit of 500 returns all 25.
// A null projectId means no filter, while a negative limit or a non-string projectId fails
// argument decoding.
TEST_F(SupervisorHandoff, ListTakesItsLimitFromTheDispatcher) {
  for (int i = 0; i < 25; ++i) dispatch(Json::parse(R"({"entryPoint":"consult","readiness":{},"scope":{}})"));
  EXPECT_EQ(runs().size(), 20u);
  EXPECT_EQ(runs(Json{{"limit", 0}}).size(), 1u);
  EXPECT_EQ(runs(Json{{"limit", 500}, {"projectId", nullptr}}).size(), 25u);
  EXPECT_NE(refused("list_supervisor_runs_command", Json{{"limit", -1}}).find("invalid args `limit`"),
            std::string::npos);
  EXPECT_NE(refused("list_supervisor_runs_command", Json{{"projectId", 3}}).find("invalid args `projectId`"),
            std::string::npos);
}

}  // namespace handoff_commands_test
}  // namespace talmosk::supervisor
