// Runs one invocation through a receiver and returns what it answered.
#pragma once

#include <optional>
#include <string>

#include "shell/commands/invocation.hpp"

namespace talmosk::shell {

template <class Receiver>
std::optional<core::Result<core::Json>> answer_of(Receiver&& receive, std::string command,
                                                  core::Json payload = core::Json::object()) {
  std::optional<core::Result<core::Json>> seen;
  receive(Invocation{std::move(command), std::move(payload),
                     ReplyChannel([&seen](core::Result<core::Json> outcome) { seen = std::move(outcome); })});
  return seen;
}

}  // namespace talmosk::shell
