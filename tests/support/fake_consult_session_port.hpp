// A consult session port for chat tests: the session start sends one
// progress report with the run id through the turn's sink and hands back a
// state whose precompile asks for one streamed provider round, and each
// resume answers from a script the test writes, while the fake records what
// the chat passed in. Installed for the fixture's lifetime, then the
// not-available defaults come back.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "chat/consult_session_port.hpp"
#include "core/json.hpp"

namespace talmosk::testing {

struct RecordedResume {
  core::Json state;
  std::string entry;
  core::Json provider_output;
};

class FakeConsultSessionPort {
 public:
  using ResumeScript = std::function<core::Result<core::Json>(const RecordedResume& resume, std::size_t index)>;

  FakeConsultSessionPort() {
    chat::ConsultSessionPort port;
    port.start_for_chat_turn = [this](db::AppDb&, consult_graph::ChatTurnSessionInputs input,
                                      provider::ConsultProgressSink sink) {
      sink("native-consult-progress", core::Json{{"runId", run_id}, {"status", "in_progress"}});
      core::Json state = start_state(input.content);
      std::lock_guard lock(mutex_);
      starts_.push_back(std::move(input));
      return core::Result<core::Json>(session_result(std::move(state), true));
    };
    port.resume = [this](const core::Json& state, std::string_view entry, const core::Json& output) {
      RecordedResume resume{state, std::string(entry), output};
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex_);
        index = resumes_.size();
        resumes_.push_back(resume);
      }
      return script_(resume, index);
    };
    port.read_state = [](const core::Json& state) -> core::Result<core::Json> {
      if (!state.is_object()) return core::fail("invalid type: " + state.dump() + ", expected struct ConsultGraphState");
      return state;
    };
    port.merge_run_timings = [](const core::Json&, core::Json& result) {
      if (result.is_object()) result["performance"] = {{"merged", true}};
    };
    chat::set_consult_session_port(std::move(port));
  }
  ~FakeConsultSessionPort() { chat::set_consult_session_port({}); }
  FakeConsultSessionPort(const FakeConsultSessionPort&) = delete;
  FakeConsultSessionPort& operator=(const FakeConsultSessionPort&) = delete;

  // The run id every precompile of this fake carries.
  std::string run_id = "run-chat-1";
  // Extra precompile members (orchestrationHints, ...), merged in at start.
  core::Json precompile_extra = core::Json::object();

  void script(ResumeScript script) { script_ = std::move(script); }

  // The precompile a started session carries.
  core::Json precompile(const std::string& user_message) const {
    core::Json precompile{{"compileOnly", true},
                          {"runId", run_id},
                          {"messages", core::Json::array({{{"role", "system"}, {"content", "You advise."}},
                                                          {{"role", "user"}, {"content", user_message}}})},
                          {"orchestrationHints", {{"providerRetry", {{"maxAttempts", 1}}}}}};
    precompile.merge_patch(precompile_extra);
    return precompile;
  }
  core::Json start_state(const std::string& user_message) const {
    return {{"status", "running"},
            {"provider_round", 1},
            {"worker_payload", {{"consultGraphPrecompile", precompile(user_message)}}}};
  }

  // Session results the scripts build.
  static core::Json session_result(core::Json state, bool provider_round = false, bool retry = false) {
    return {{"ok", true},
            {"state", std::move(state)},
            {"needsProviderRound", provider_round},
            {"needsStructuredOutputRetry", retry},
            {"branch", "chat"},
            {"performance", core::Json::object()}};
  }
  // A finished state whose result is the reply of the last provider output.
  core::Json finished_state(const core::Json& provider_output) const {
    const std::string text = provider_output.value("text", "");
    return {{"status", "completed"},
            {"worker_payload",
             {{"consultGraphResult",
               {{"ok", true},
                {"runId", run_id},
                {"provider", "openai"},
                {"assistantText", text},
                {"displayText", text},
                {"contextManifest", {{"retrievalToolsUsed", core::Json::array()}}},
                {"responseHarness", {{"blocked", false}}}}}}}};
  }
  // A state waiting for another provider round with these messages.
  static core::Json waiting_state(int round, const std::string& prompt) {
    return {{"status", "waiting"},
            {"provider_round", round},
            {"pending_consult_provider",
             {{"provider_round_messages", core::Json::array({{{"role", "user"}, {"content", prompt}}})}}}};
  }

  std::vector<consult_graph::ChatTurnSessionInputs> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  std::vector<RecordedResume> resumes() const {
    std::lock_guard lock(mutex_);
    return resumes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<consult_graph::ChatTurnSessionInputs> starts_;
  std::vector<RecordedResume> resumes_;
  ResumeScript script_ = [this](const RecordedResume& resume, std::size_t) -> core::Result<core::Json> {
    return session_result(finished_state(resume.provider_output));
  };
};

}  // namespace talmosk::testing
