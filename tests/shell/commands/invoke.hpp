// Dispatches one invocation the way the shell does and waits for its answer,
// for sync and async arms alike. An invocation dropped without an answer
// breaks the promise, so the wait ends in a test failure instead of a hang.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/commands/dispatcher.hpp"

namespace talmosk::testing {

struct PendingAnswer {
  bool dispatched = false;
  std::future<core::Result<core::Json>> answer;
};

inline PendingAnswer dispatch_pending(shell::CommandContext& context, std::string command, core::Json payload) {
  auto promise = std::make_shared<std::promise<core::Result<core::Json>>>();
  PendingAnswer pending;
  pending.answer = promise->get_future();
  shell::Invocation invocation{
      std::move(command), std::move(payload),
      shell::ReplyChannel([promise](core::Result<core::Json> outcome) { promise->set_value(std::move(outcome)); })};
  pending.dispatched = shell::dispatch_invoke(std::move(invocation), context);
  return pending;
}

// The answer of a command the table holds.
inline core::Result<core::Json> invoke(shell::CommandContext& context, std::string command,
                                       core::Json payload = core::Json::object()) {
  PendingAnswer pending = dispatch_pending(context, command, std::move(payload));
  EXPECT_TRUE(pending.dispatched) << command;
  if (!pending.dispatched) return core::fail("not dispatched");
  try {
    return pending.answer.get();
  } catch (const std::future_error&) {
    ADD_FAILURE() << command << " dropped its invocation without answering";
    return core::fail("unanswered");
  }
}

}  // namespace talmosk::testing
