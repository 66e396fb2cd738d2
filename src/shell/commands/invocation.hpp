// One command invocation from the page: the command name, its JSON arguments
// and the reply channel that answers it.
//
// The channel is answered at most once: the first resolve() or reject() is
// delivered, later ones are ignored. An invocation dropped without an answer
// delivers nothing; whoever routes it (the application shell) answers then.
// Invocations are moved, never copied, from the transport to the command
// that answers them. A ReplyChannel may be answered from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::shell {

class ReplyChannel {
 public:
  using Deliver = std::function<void(core::Result<core::Json>)>;

  ReplyChannel() = default;
  explicit ReplyChannel(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

  void resolve(core::Json value) const { answer(std::move(value)); }
  void reject(std::string error) const { answer(core::fail(std::move(error))); }
  void answer(core::Result<core::Json> outcome) const {
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->deliver) state_->deliver(std::move(outcome));
  }
  bool answered() const { return state_ && state_->answered.load(); }

 private:
  struct State {
    explicit State(Deliver d) : deliver(std::move(d)) {}
    Deliver deliver;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;  // the name exactly as the page sent it
  core::Json payload;   // the arguments object (camelCase keys); null when none was sent
  ReplyChannel reply;
};

}  // namespace talmosk::shell
