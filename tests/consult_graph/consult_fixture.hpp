// A consult session fixture: a temporary project folder, a compiled turn fed
// to the graph in place of the turn compiler, a loop budget that changes
// nothing, and a progress sink that keeps every event sent on this thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "consult_graph/engine.hpp"
#include "consult_graph/services.hpp"
#include "provider/client/retry_policy.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::consult_graph::testing {

inline core::Json compiled_turn(core::Json turn_plan = core::Json::object()) {
  return core::Json{{"ok", true},
                    {"compileOnly", true},
                    {"messages",
                     core::Json::array({{{"role", "system"}, {"content", "You are the Literary Assistant."}},
                                        {{"role", "user"}, {"content", "How is chapter one?"}}})},
                    {"contextManifest", {{"sections", core::Json::array()}}},
                    {"turnPlan", std::move(turn_plan)}};
}

// A native tool call of a provider round.
inline core::Json native_call(std::string id, std::string name) {
  return core::Json{{"id", std::move(id)}, {"name", std::move(name)}, {"args", core::Json::object()},
                    {"transport", "native"}, {"round", 1}};
}

inline core::Json tool_envelope(core::Json calls, core::Json results = core::Json::array()) {
  return core::Json{{"version", "tal-mosk.tools.v1"}, {"transportMode", "native"},
                    {"definitions", core::Json::array()}, {"calls", std::move(calls)}, {"results", std::move(results)}};
}

inline constexpr const char* kStyleProposalReply =
    "```json\n{\"kind\":\"style\",\"field\":\"tone\",\"suggestedText\":\"Dry.\",\"rationale\":\"r\"}\n```";

class ConsultSessionTest : public ::testing::Test {
 protected:
  consult_compile::ConsultSessionStartInput input(core::Json settings = core::Json{{"useFakeProvider", true}}) const {
    return {.project_id = "p1",
            .project_path = project_.path().string(),
            .thread_id = "t1",
            .user_message = "How is chapter one?",
            .settings = std::move(settings)};
  }

  core::Json compiled_ = compiled_turn();
  int compile_calls_ = 0;
  ConsultGraphServices services_{
      .compile_turn = [this](const consult_compile::ConsultSessionStartInput&,
                             std::string_view run_id) -> core::Result<core::Json> {
        ++compile_calls_;
        core::Json compiled = compiled_;
        if (!compiled.contains("runId")) compiled["runId"] = run_id;
        return compiled;
      },
      .apply_loop_budget = [](ConsultGraphState&) -> core::Result<void> { return {}; }};
  ScopedConsultGraphServices scoped_services_{services_};
  talmosk::testing::TempDir project_;
  std::unique_ptr<talmosk::testing::TestDb> db_ = talmosk::testing::open_test_db();
};

// Keeps the events sent through this thread's sink while alive.
class CapturingSink {
 public:
  CapturingSink() {
    provider::install_consult_progress_sink(
        [this](std::string_view name, const core::Json& payload) { events.emplace_back(std::string(name), payload); });
  }
  ~CapturingSink() { provider::clear_consult_progress_sink(); }
  std::vector<std::pair<std::string, core::Json>> events;
};

}  // namespace talmosk::consult_graph::testing
