/*
 * Tests the host_db dispatcher that worker requests reach by method name. dispatch_host_db_request
 * opens app.db under the data folder, checks the payload with read_host_db_params, then hands it
 * to the owning store or to a handler registered through register_host_methods. The helpers group
 * forwarded method names into families and register or clear one receiver per family.
 * ScopedForwarders clears all three families when a test ends, so no receiver set in one test
 * answers in another. Other tests pin error texts, parameter normalisation, exact name matching,
 * the open failure that comes before any lookup, and anchor selection by id.
 */
#include "runtime/host_methods.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "db/gold_sample_bridge.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::runtime {
namespace host_methods_test {

using core::Json;
using talmosk::testing::ScopedEnv;
using talmosk::testing::TempDir;

// A data folder of its own, so every dispatch opens a fresh app.db there.
class HostBridge : public ::testing::Test {
 protected:
  // Declared before xdg_data_home_ because members are built in declaration order and that
  // variable is set from this folder's path.
  TempDir data_;
  ScopedEnv xdg_data_home_{"XDG_DATA_HOME", data_.path().string()};
};

// The module families whose host methods are registered from above this
// layer, and the names each registers.
enum class HostForwardFamily : std::uint8_t { ChatHarness, ConsultLoopBudget, ProjectReadTools };

// Maps a family to the host_methods name constants it owns; kForwardedNames below spells the same
// names as literals, so a renamed constant shows up as a failed dispatch of the literal.
std::vector<std::string_view> family_method_names(HostForwardFamily family) {
  switch (family) {
    case HostForwardFamily::ChatHarness:
      return {host_methods::kChatHarnessRunResponse, host_methods::kChatHarnessCaptureProposals,
              host_methods::kChatHarnessRunSkillOutputGate};
    case HostForwardFamily::ConsultLoopBudget:
      return {host_methods::kConsultLoopApplyTokenBudget, host_methods::kConsultLoopShouldDeferOptionalTool,
              host_methods::kConsultLoopResolveInputTokenBudget};
    case HostForwardFamily::ProjectReadTools:
      return {host_methods::kProjectReadToolsExecuteManifestBatch, host_methods::kProjectReadToolsExecuteConsultAgentBatch};
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

using FamilyReceiver = std::function<core::Result<Json>(std::string_view method, const Json& payload)>;

// Registers (or, with an empty receiver, clears) every method of a family.
void set_host_method_forwarder(HostForwardFamily family, FamilyReceiver receiver) {
  // Left empty when the receiver is empty, and the dispatcher then falls back to its not-available
  // answer, as the end of the forwarding test shows.
  HostMethodHandler handler;
  if (receiver) {
    // Captures the receiver by value so the handler outlives this call, and drops the AppDb the
    // dispatcher passes, because receivers only take the method and payload.
    handler = [receiver](db::AppDb&, std::string_view method, const Json& payload) { return receiver(method, payload); };
  }
  register_host_methods(family_method_names(family), std::move(handler));
}

// Every forwarder set inside a test is gone when it ends.
struct ScopedForwarders {
  // Runs even when an ASSERT returns early from the test body, so later tests get the default
  // answers again.
  ~ScopedForwarders() {
    for (const auto family :
         {HostForwardFamily::ChatHarness, HostForwardFamily::ConsultLoopBudget, HostForwardFamily::ProjectReadTools}) {
      set_host_method_forwarder(family, nullptr);
    }
  }
};

struct ForwardedName {
  const char* name;
  HostForwardFamily family;
};

// Every forwarded name with its family; tests dispatch these strings and expect that family's
// receiver to see exactly this name.
constexpr ForwardedName kForwardedNames[] = {
    {"chat_harness_run_response", HostForwardFamily::ChatHarness},
    {"chat_harness_capture_proposals", HostForwardFamily::ChatHarness},
    {"chat_harness_run_skill_output_gate", HostForwardFamily::ChatHarness},
    {"consult_loop_apply_token_budget", HostForwardFamily::ConsultLoopBudget},
    {"consult_loop_should_defer_optional_tool", HostForwardFamily::ConsultLoopBudget},
    {"consult_loop_resolve_input_token_budget", HostForwardFamily::ConsultLoopBudget},
    {"project_read_tools_execute_manifest_batch", HostForwardFamily::ProjectReadTools},
    {"project_read_tools_execute_consult_agent_batch", HostForwardFamily::ProjectReadTools},
};

// Each database-backed method with a payload that passes its parameter checks.
struct ValidCall {
  const char* name;
  Json payload;
};

// The payloads only have to pass the parameter checks, so their ids need not match any stored row;
// project_path feeds only the two list calls.
std::vector<ValidCall> valid_db_calls(const std::string& project_path) {
  const Json proposal_id{{"proposalId", "p1"}};
  const Json list{{"projectPath", project_path}};
  const Json proposal{{"proposal", {{"id", "p1"}}}};
  const Json session{{"sessionId", "s1"}};
  return {
      {"pending_proposals_get", proposal_id},
      {"host_db_pending_proposals_get", proposal_id},
      {"pending_proposals_list", list},
      {"host_db_pending_proposals_list", list},
      {"pending_proposals_upsert", proposal},
      {"host_db_pending_proposals_upsert", proposal},
      {"pending_proposals_dismiss", proposal_id},
      {"host_db_pending_proposals_dismiss", proposal_id},
      {"pending_proposals_promote", proposal_id},
      {"host_db_pending_proposals_promote", proposal_id},
      {"host_db_design_session_get", session},
      {"host_db_design_session_upsert", {{"state", {{"sessionId", "s1"}}}}},
      {"host_db_design_checkpoint_get", {{"sessionId", "s1"}, {"nodeRunId", "n1"}}},
      {"host_db_design_checkpoint_list", session},
      {"host_db_design_checkpoint_upsert", {{"checkpoint", Json::object()}}},
      {"host_db_design_checkpoint_delete_by_session", session},
      {"host_db_design_anchors_list", {{"projectId", "proj"}, {"anchorIds", Json::array({"a1"})}}},
      {"host_db_production_graph_node", {{"nodeId", "compile"}, {"state", Json::object()}}},
  };
}

TEST_F(HostBridge, EveryMethodRoutesToItsOwner) {
  // Declared first so forwarders are cleared when the test ends; none is set here, so forwarded
  // names get the default answer.
  ScopedForwarders reset;
  // The owners not built yet: passing the checks reaches them, and they say
  // so in the method's own name (never "Unknown host_db method"). The
  // pending-proposal and design-session stores answer for real (their own
  // tests below).
  for (const auto& call : valid_db_calls(data_.path().string())) {
    const std::string_view name(call.name);
    // Only host_db_production_graph_node survives these four filters, so it alone is checked
    // against the not-available text in this loop.
    if (name.find("pending_proposals") != std::string_view::npos) continue;
    if (name.find("design_session") != std::string_view::npos) continue;
    if (name.find("design_checkpoint") != std::string_view::npos) continue;
    if (name.find("design_anchors") != std::string_view::npos) continue;
    EXPECT_EQ(dispatch_host_db_request(call.name, call.payload).error(), std::string(call.name) + " is not available yet.")
        << call.name;
  }
  // With no receiver registered, each forwarded name gets the not-available text, even for an
  // empty payload.
  for (const auto& forwarded : kForwardedNames) {
    EXPECT_EQ(dispatch_host_db_request(forwarded.name, Json::object()).error(),
              std::string(forwarded.name) + " is not available yet.");
  }
  // The dispatcher opened (and so created) its own app.db.
  EXPECT_TRUE(std::filesystem::is_regular_file(data_ / "TalMoskStudio/app.db"));
}

// Round-trips a session and one checkpoint through the store, deletes the checkpoints by session,
// and lists anchors for a project that has none.
TEST_F(HostBridge, DesignSessionMethodsReachTheStore) {
  const Json state{{"sessionId", "s1"}, {"projectId", "p"}, {"threadId", "t"}, {"status", "running"}};
  auto saved = dispatch_host_db_request("host_db_design_session_upsert", {{"state", state}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->at("state"), state);
  // The id is trimmed before lookup, so " s1 " finds the session saved as "s1".
  EXPECT_EQ(dispatch_host_db_request("host_db_design_session_get", {{"sessionId", " s1 "}})->at("state"), state);
  const Json checkpoint{{"checkpointId", "c1"}, {"sessionId", "s1"}, {"threadId", "t"},
                        {"nodeId", "act"},      {"nodeRunId", "s1:act:0"}, {"state", state}};
  ASSERT_TRUE(dispatch_host_db_request("host_db_design_checkpoint_upsert", {{"checkpoint", checkpoint}}));
  auto got = dispatch_host_db_request("host_db_design_checkpoint_get", {{"sessionId", "s1"}, {"nodeRunId", "s1:act:0"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->at("checkpoint").at("checkpointId"), "c1");
  EXPECT_EQ(dispatch_host_db_request("host_db_design_checkpoint_list", {{"sessionId", "s1"}})->at("checkpoints").size(),
            1U);
  // The delete reports how many checkpoints it removed; exactly one was saved above.
  EXPECT_EQ(dispatch_host_db_request("host_db_design_checkpoint_delete_by_session", {{"sessionId", "s1"}})
                ->at("deleted"),
            1);
  // A project with no anchors answers an empty array rather than an error.
  EXPECT_EQ(*dispatch_host_db_request("host_db_design_anchors_list", {{"projectId", "proj"}}),
            Json::parse(R"({"anchors":[]})"));
}

TEST_F(HostBridge, PendingProposalMethodsReachTheStore) {
  TempDir project;
  // The manifest id " proj-1 " is trimmed to match the record's projectId, which is how listing by
  // projectPath finds the record.
  talmosk::testing::write_file(project / "project.json", R"({"id": " proj-1 "})");
  const Json record{{"id", "p1"}, {"projectId", "proj-1"}, {"kind", "style"}, {"tier", 1}, {"createdAt", "5"}};

  auto saved = dispatch_host_db_request("pending_proposals_upsert", {{"proposal", record}});
  ASSERT_TRUE(saved) << saved.error();
  // The answer gains a storageRef made of the table name and the proposal id, and has no
  // proposalSaveRetried member here.
  EXPECT_EQ((*saved)["storageRef"], "sqlite:pending_proposals:p1");
  EXPECT_FALSE(saved->contains("proposalSaveRetried"));

  auto listed = dispatch_host_db_request("host_db_pending_proposals_list", {{"projectPath", project.path().string()}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ((*listed)["proposals"].size(), 1u);
  // Listing returns the same object that upsert answered, storageRef included.
  EXPECT_EQ((*listed)["proposals"][0], *saved);

  // The id is trimmed, and now "9" is stored as promotedAt, as the get below confirms.
  EXPECT_EQ(*dispatch_host_db_request("pending_proposals_promote", {{"proposalId", " p1 "}, {"now", "9"}}),
            (Json{{"ok", true}, {"updated", true}}));
  // An unknown id is not an error: ok stays true and updated is false.
  EXPECT_EQ(*dispatch_host_db_request("host_db_pending_proposals_dismiss", {{"proposalId", "nope"}}),
            (Json{{"ok", true}, {"updated", false}}));
  auto got = dispatch_host_db_request("pending_proposals_get", {{"proposalId", "p1"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["proposal"]["status"], "promoted");
  EXPECT_EQ((*got)["proposal"]["promotedAt"], "9");
  // This text comes from the store, not from the parameter check: the proposal object is present,
  // and only its projectId is missing.
  EXPECT_EQ(dispatch_host_db_request("pending_proposals_upsert", {{"proposal", {{"id", "x"}}}}).error(),
            "pending proposal projectId is required");
}

// Each row gives the exact text for a required parameter that is missing, of the wrong type, or
// blank.
TEST_F(HostBridge, MissingParametersFailWithTheirTexts) {
  struct Case {
    const char* name;
    Json payload;
    const char* error;
  };
  // The host_db_ aliases of the pending-proposal methods report under the plain name, so both
  // spellings share one check. Blank includes tab, no-break space and ideographic space. A number,
  // an array payload or a null string value all count as missing.
  const Case cases[] = {
      {"pending_proposals_get", nullptr, "pending_proposals_get: proposalId is required"},
      {"host_db_pending_proposals_get", nullptr, "pending_proposals_get: proposalId is required"},
      {"pending_proposals_list", nullptr, "pending_proposals_list: projectPath is required"},
      {"host_db_pending_proposals_list", {{"projectPath", 5}}, "pending_proposals_list: projectPath is required"},
      {"pending_proposals_upsert", nullptr, "pending_proposals_upsert: proposal is required"},
      {"host_db_pending_proposals_upsert", {{"record", 1}}, "pending_proposals_upsert: proposal is required"},
      {"pending_proposals_dismiss", nullptr, "pending_proposals_dismiss: proposalId is required"},
      {"host_db_pending_proposals_dismiss", {{"now", "1"}}, "pending_proposals_dismiss: proposalId is required"},
      {"pending_proposals_promote", nullptr, "pending_proposals_promote: proposalId is required"},
      {"host_db_pending_proposals_promote", {{"proposalId", ""}}, "pending_proposals_promote: proposalId is required"},
      {"host_db_design_session_get", nullptr, "host_db_design_session_get: sessionId is required"},
      {"host_db_design_session_get", {{"sessionId", 42}}, "host_db_design_session_get: sessionId is required"},
      {"host_db_design_session_get", {{"sessionId", " \t\u00A0\u3000"}},
       "host_db_design_session_get: sessionId is required"},
      {"host_db_design_session_get", Json::array({"s1"}), "host_db_design_session_get: sessionId is required"},
      {"host_db_design_session_upsert", nullptr, "host_db_design_session_upsert: state is required"},
      {"host_db_design_checkpoint_get", nullptr, "host_db_design_checkpoint_get: sessionId is required"},
      {"host_db_design_checkpoint_get", {{"nodeRunId", "n1"}}, "host_db_design_checkpoint_get: sessionId is required"},
      {"host_db_design_checkpoint_get", {{"sessionId", "s1"}}, "host_db_design_checkpoint_get: nodeRunId is required"},
      {"host_db_design_checkpoint_list", nullptr, "host_db_design_checkpoint_list: sessionId is required"},
      {"host_db_design_checkpoint_upsert", nullptr, "host_db_design_checkpoint_upsert: checkpoint is required"},
      {"host_db_design_checkpoint_delete_by_session", {{"sessionId", nullptr}},
       "host_db_design_checkpoint_delete_by_session: sessionId is required"},
      {"host_db_design_anchors_list", {{"projectId", "  "}}, "host_db_design_anchors_list: projectId is required"},
      {"host_db_production_graph_node", nullptr, "host_db_production_graph_node: nodeId is required"},
      {"host_db_production_graph_node", {{"state", Json::object()}}, "host_db_production_graph_node: nodeId is required"},
      {"host_db_production_graph_node", {{"nodeId", "compile"}}, "host_db_production_graph_node: state is required"},
  };
  // The payload dump in the message tells apart rows that share a method name.
  for (const auto& c : cases) {
    EXPECT_EQ(dispatch_host_db_request(c.name, c.payload).error(), c.error) << c.name << " " << c.payload.dump();
  }
  // A required value may be null: it is present, and the owner judges it.
  EXPECT_EQ(dispatch_host_db_request("host_db_design_session_upsert", {{"state", nullptr}}).error(),
            "design session sessionId is required");
}

// Pins the parameter object each owner receives after trimming, defaults and filtering.
TEST_F(HostBridge, ParametersAreReadAsTheOwnersReceiveThem) {
  // The clock is pinned so a missing or non-string now becomes this fixed millisecond count,
  // written as a string.
  const core::ManualClock clock(core::SystemTime(std::chrono::milliseconds(1700000000123)));
  const core::ScopedClock pinned(clock);
  struct Case {
    const char* name;
    Json payload;
    Json params;
  };
  // sessionId and projectPath are trimmed, ideographic space too. kind and status pass untouched,
  // and the chapterId 7 is dropped. limit values -1, 2.5 and "5" fall back to 200, while 0 and 700
  // are kept. now is kept as given only when it is a non-empty string. anchorIds keeps trimmed
  // non-blank strings and becomes an empty array when it is not an array. reproposePass is true
  // only for a boolean true inside an object context. A forwarded method reads no parameters.
  const Case cases[] = {
      {"host_db_design_session_get", {{"sessionId", " \u3000s1 "}}, {{"sessionId", "s1"}}},
      {"pending_proposals_list",
       {{"projectPath", " /p "}, {"kind", ""}, {"status", " x "}, {"chapterId", 7}, {"limit", -1}},
       {{"projectPath", "/p"}, {"kind", ""}, {"status", " x "}, {"limit", 200}}},
      {"pending_proposals_list", {{"projectPath", "/p"}, {"limit", 2.5}}, {{"projectPath", "/p"}, {"limit", 200}}},
      {"pending_proposals_list", {{"projectPath", "/p"}, {"limit", "5"}}, {{"projectPath", "/p"}, {"limit", 200}}},
      {"pending_proposals_list", {{"projectPath", "/p"}, {"limit", 0}}, {{"projectPath", "/p"}, {"limit", 0}}},
      {"pending_proposals_list", {{"projectPath", "/p"}, {"limit", 700}}, {{"projectPath", "/p"}, {"limit", 700}}},
      {"pending_proposals_dismiss", {{"proposalId", "p"}, {"now", ""}},
       {{"proposalId", "p"}, {"now", "1700000000123"}}},
      {"pending_proposals_promote", {{"proposalId", "p"}, {"now", 5}},
       {{"proposalId", "p"}, {"now", "1700000000123"}}},
      {"host_db_pending_proposals_dismiss", {{"proposalId", "p"}, {"now", " 12 "}},
       {{"proposalId", "p"}, {"now", " 12 "}}},
      {"pending_proposals_upsert", {{"proposal", nullptr}}, {{"proposal", nullptr}}},
      {"host_db_design_anchors_list", {{"projectId", "P"}, {"anchorIds", Json::array({" a ", "", "  ", 3, "b"})}},
       {{"projectId", "P"}, {"anchorIds", Json::array({"a", "b"})}}},
      {"host_db_design_anchors_list", {{"projectId", "P"}, {"anchorIds", "a"}},
       {{"projectId", "P"}, {"anchorIds", Json::array()}}},
      {"host_db_production_graph_node",
       {{"nodeId", " compile "}, {"state", 1}, {"context", {{"reproposePass", true}}}},
       {{"nodeId", "compile"}, {"state", 1}, {"reproposePass", true}}},
      {"host_db_production_graph_node",
       {{"nodeId", "n"}, {"state", 1}, {"context", {{"reproposePass", "true"}}}},
       {{"nodeId", "n"}, {"state", 1}, {"reproposePass", false}}},
      {"host_db_production_graph_node", {{"nodeId", "n"}, {"state", 1}, {"context", Json::array({true})}},
       {{"nodeId", "n"}, {"state", 1}, {"reproposePass", false}}},
      {"chat_harness_run_response", {{"userMessage", "x"}}, Json::object()},
  };
  for (const auto& c : cases) {
    auto params = read_host_db_params(c.name, c.payload);
    ASSERT_TRUE(params) << c.name << ": " << params.error();
    EXPECT_EQ(*params, c.params) << c.name << " " << c.payload.dump();
  }
}

// Names are matched byte for byte with no case folding or trimming, and the unknown text quotes
// the name as received, even when it is empty or ends in a newline.
TEST_F(HostBridge, NamesMatchExactlyAndUnknownOnesAreNamedAsReceived) {
  // The gold-sample names are refused here; db::dispatch_gold_sample_host_method serves them, as
  // the last test shows.
  for (const std::string name :
       {"PENDING_PROPOSALS_GET", "Host_db_design_session_get", " pending_proposals_get", "pending_proposals_get ",
        "host_db_design_session_get\n", "", "host_gold_sample_get", "host_gold_sample", "ping"}) {
    EXPECT_EQ(dispatch_host_db_request(name, Json::object()).error(), "Unknown host_db method: " + name);
  }
}

// A manifest that is not JSON makes listing fail with some error other than the not-available
// default.
TEST_F(HostBridge, ABrokenProjectManifestFailsTheProposalListing) {
  const TempDir project;
  talmosk::testing::write_file(project / "project.json", "{ not json");
  auto listed = dispatch_host_db_request("pending_proposals_list", {{"projectPath", project.path().string()}});
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error(), "pending_proposals_list is not available yet.");
}

// Not a HostBridge fixture: with XDG_DATA_HOME and HOME both unset, no data folder can be found,
// so app.db cannot be opened.
TEST(HostBridgeOpen, AnUnopenableDatabaseAnswersEveryMethodWithTheOpenError) {
  const ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  const ScopedEnv no_home("HOME", std::nullopt);
  ScopedForwarders reset;
  bool forwarded = false;
  // A ChatHarness receiver is set so the test can prove it is never reached.
  set_host_method_forwarder(HostForwardFamily::ChatHarness, [&](std::string_view, const Json&) {
    forwarded = true;
    return core::Result<Json>(Json::object());
  });
  // Unknown and empty names are included because the open error comes before the name is looked
  // up.
  std::vector<std::string> names = {"no_such_method", ""};
  for (const auto& call : valid_db_calls("/nowhere")) names.push_back(call.name);
  for (const auto& forwarded_name : kForwardedNames) names.push_back(forwarded_name.name);
  for (const auto& name : names) {
    EXPECT_EQ(dispatch_host_db_request(name, nullptr).error(), db::kLocalDataUnavailable) << name;
  }
  // Forwarded names also stop at the failed open, so the receiver never runs.
  EXPECT_FALSE(forwarded);
}

// Each family gets a receiver that records what it saw and fails on a null payload, so both the
// answer path and the error path are checked for every name.
TEST_F(HostBridge, ForwardedMethodsReachTheirFamilyWithThePayloadUnchanged) {
  ScopedForwarders reset;
  struct Received {
    HostForwardFamily family;
    std::string method;
    Json payload;
  };
  std::vector<Received> received;
  for (const auto family :
       {HostForwardFamily::ChatHarness, HostForwardFamily::ConsultLoopBudget, HostForwardFamily::ProjectReadTools}) {
    set_host_method_forwarder(family, [&received, family](std::string_view method, const Json& payload) {
      received.push_back({family, std::string(method), payload});
      if (payload.is_null()) return core::Result<Json>(core::fail("receiver says: no payload"));
      return core::Result<Json>(Json{{"answeredBy", method}});
    });
  }
  // The padded " hi " and the empty array show that forwarded payloads are neither trimmed nor
  // filtered.
  const Json payload{{"userMessage", " hi "}, {"contextWindowTokens", 8192}, {"calls", Json::array()}};
  for (const auto& forwarded : kForwardedNames) {
    received.clear();
    EXPECT_EQ(*dispatch_host_db_request(forwarded.name, payload), (Json{{"answeredBy", forwarded.name}}));
    // The receiver's error text comes back verbatim, with no method prefix.
    EXPECT_EQ(dispatch_host_db_request(forwarded.name, nullptr).error(), "receiver says: no payload");
    // Exactly two records per name: the dispatcher neither retries nor calls another family's
    // receiver.
    ASSERT_EQ(received.size(), 2u);
    for (const auto& got : received) {
      EXPECT_EQ(got.family, forwarded.family) << forwarded.name;
      EXPECT_EQ(got.method, forwarded.name);
    }
    EXPECT_EQ(received[0].payload, payload);
    EXPECT_TRUE(received[1].payload.is_null());
  }
  // Clearing a receiver brings the default answer back.
  set_host_method_forwarder(HostForwardFamily::ChatHarness, nullptr);
  // After clearing, the name is still known, so it answers not available instead of unknown.
  EXPECT_EQ(dispatch_host_db_request("chat_harness_run_response", payload).error(),
            "chat_harness_run_response is not available yet.");
}

TEST_F(HostBridge, AFamilyRegistersItsMethodsByNameInOneCall) {
  // A declared method keeps its parameter rows ahead of the registered body;
  // a name the table does not declare is served with no parameters.
  std::vector<std::string> seen;
  // Registers one name the parameter table declares and one it lacks, both with a single echoing
  // handler.
  register_host_methods({host_methods::kHostDbProductionGraphNode, "family_extra_method"},
                        [&seen](db::AppDb&, std::string_view method, const Json& payload) {
                          seen.push_back(std::string(method));
                          return core::Result<Json>(Json{{"echo", payload}});
                        });
  // The declared method's parameter check fails first, so the handler is not called for this
  // payload.
  EXPECT_EQ(dispatch_host_db_request("host_db_production_graph_node", {{"state", 1}}).error(),
            "host_db_production_graph_node: nodeId is required");
  const Json node_payload{{"nodeId", "n"}, {"state", 1}};
  // The handler gets the raw payload, not the checked parameters.
  EXPECT_EQ(*dispatch_host_db_request("host_db_production_graph_node", node_payload), (Json{{"echo", node_payload}}));
  EXPECT_EQ(*dispatch_host_db_request("family_extra_method", nullptr), (Json{{"echo", nullptr}}));
  // An undeclared name reads no parameters, whatever the payload holds.
  EXPECT_EQ(*read_host_db_params("family_extra_method", {{"x", 1}}), Json::object());
  // Only the two dispatches that passed their checks reached the handler.
  EXPECT_EQ(seen, (std::vector<std::string>{"host_db_production_graph_node", "family_extra_method"}));

  // A null handler clears both names: the declared one falls back to not available, and the
  // undeclared one becomes unknown again.
  register_host_methods({host_methods::kHostDbProductionGraphNode, "family_extra_method"}, nullptr);
  EXPECT_EQ(dispatch_host_db_request("host_db_production_graph_node", node_payload).error(),
            "host_db_production_graph_node is not available yet.");
  EXPECT_EQ(dispatch_host_db_request("family_extra_method", nullptr).error(),
            "Unknown host_db method: family_extra_method");
}

// Pure helper that keeps the anchors whose string id is listed, in the order of the anchor list.
TEST(HostBridgeAnchors, SelectionByIdKeepsListedOrderAndExactIds) {
  const Json listed{{"anchors", {{{"id", "c"}}, {{"id", "a"}}, {{"id", 7}}, {{"name", "no id"}}, {{"id", "A"}}}}};
  struct Case {
    Json ids;
    Json expected;
  };
  // An empty id list keeps the input whole. Ids a, c come back as c, a in list order. Matching is
  // case-sensitive, the numeric id 7 does not match the string "7", and an entry with no id never
  // matches.
  const Case cases[] = {
      {Json::array(), listed},
      {Json::array({"a", "c"}), {{"anchors", {{{"id", "c"}}, {{"id", "a"}}}}}},
      {Json::array({"A"}), {{"anchors", {{{"id", "A"}}}}}},
      {Json::array({"zzz"}), {{"anchors", Json::array()}}},
      {Json::array({"7"}), {{"anchors", Json::array()}}},
  };
  for (const auto& c : cases) EXPECT_EQ(select_anchors_by_id(listed, c.ids), c.expected) << c.ids.dump();
  // An anchors member that is not an array yields an empty array instead of failing.
  EXPECT_EQ(select_anchors_by_id(Json{{"anchors", "x"}}, Json::array({"a"})), (Json{{"anchors", Json::array()}}));
}

// An unknown name and an id that is blank after trimming each fail with their own text, with no
// data folder set up in this test.
TEST(GoldSampleBridge, RefusesANameOutsideItsTableAndABlankIdBeforeOpeningTheWarehouse) {
  EXPECT_EQ(db::dispatch_gold_sample_host_method("host_gold_sample_probe", {{"id", "g1"}}).error(),
            "Unknown host_gold_sample method: host_gold_sample_probe");
  EXPECT_EQ(db::dispatch_gold_sample_host_method("host_gold_sample_get", {{"id", " "}}).error(),
            "host_gold_sample_get: id is required");
}

}  // namespace host_methods_test
}  // namespace talmosk::runtime
