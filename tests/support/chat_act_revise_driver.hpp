// The caller of a chat-act session, as a chat front end would play it: it
// holds the session's state document, asks the model itself through the one
// provider entry (the graph calls no provider), places the model's output as
// the worker payload's `lastProviderOutput` and resumes the session through
// the studio's command surface, then asks the model the pending round when the
// session wants one again. Header-only: the test binary links the provider
// library.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "provider/client/provider_request.hpp"
#include "provider/dispatch/graph_request_readers.hpp"
#include "provider/dispatch/request_entry.hpp"

namespace talmosk::testing {

class ChatActReviseDriver {
 public:
  // `invoke` answers one command invocation the way the shell does:
  // {"ok", "value"} or {"ok", "error"}.
  using Invoke = std::function<core::Json(const std::string& cmd, const core::Json& args)>;

  ChatActReviseDriver(Invoke invoke, core::Json provider_settings)
      : invoke_(std::move(invoke)), settings_(std::move(provider_settings)) {}

  // The model's output for `messages` (JSON objects with `role` and
  // `content`), in the form a session keeps it (build_provider_output).
  core::Json ask(const core::Json& messages, const std::string& run_id) const {
    provider::ProviderRequest request;
    request.task = "revise";
    request.run_id = run_id;
    request.settings = settings_;
    for (const core::Json& message : messages) {
      request.messages.push_back({message.value("role", ""), message.value("content", "")});
    }
    request.provider_retry = provider::ProviderRetryHints{.max_attempts = 1};
    const provider::ProviderReply reply =
        provider::run_provider_request(std::move(request), std::nullopt, nullptr, nullptr);
    last_error_ = reply.error.value_or("");
    return provider::build_provider_output(reply);
  }

  // The state with `output` placed as its worker payload's lastProviderOutput.
  static core::Json with_output(core::Json state, core::Json output) {
    core::Json& payload = state["worker_payload"];
    if (!payload.is_object()) payload = core::Json::object();
    payload["lastProviderOutput"] = std::move(output);
    return state;
  }

  // Resumes the session at `entry`; the shell's whole answer.
  core::Json resume(const core::Json& state, const std::string& entry) const {
    return invoke_("resume_chat_act_session_command", core::Json{{"state", state}, {"entryNode", entry}});
  }

  // The last provider call's error text, empty after a success.
  const std::string& last_error() const { return last_error_; }

 private:
  Invoke invoke_;
  core::Json settings_;
  mutable std::string last_error_;
};

}  // namespace talmosk::testing
