// Invokes a command by name through the shell's router and waits for its
// answer, as the page would.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "shell/app/invocation_router.hpp"

namespace talmosk::testing {

inline core::Result<core::Json> invoke_command(shell::InvocationRouter& router, std::string command,
                                               core::Json payload) {
  auto answer = std::make_shared<std::promise<core::Result<core::Json>>>();
  auto future = answer->get_future();
  router.submit(shell::Invocation{std::move(command), std::move(payload),
                                  shell::ReplyChannel([answer](core::Result<core::Json> outcome) {
                                    answer->set_value(std::move(outcome));
                                  })});
  return future.get();
}

}  // namespace talmosk::testing
