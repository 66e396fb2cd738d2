// One command invocation from the page: the command name, its JSON arguments
// and the reply channel that answers it.
//
// The channel is answered at most once: the first resolve() or reject() is
// delivered, later ones are ignored. An invocation dropped without an answer
// delivers nothing; whoever routes it (the application shell) answers then.
// Invocations are moved, never copied, from the transport to the command
// that answers them. A ReplyChannel may be answered from any thread.
//
// An answer is a JsonReply: a JSON value, or its compact text already written
// by the command. A channel made with a delivery of JSON values receives the
// value either way (written text read back); the transport's channel
// (for_replies) receives the reply as it is, to send it without writing it
// again.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "core/json_reply.hpp"
#include "core/result.hpp"

namespace talmosk::shell {

class ReplyChannel {
 public:
  using Deliver = std::function<void(core::Result<core::Json>)>;
  using DeliverReply = std::function<void(core::Result<core::JsonReply>)>;

  ReplyChannel() = default;
  explicit ReplyChannel(Deliver deliver) : state_(std::make_shared<State>(as_json_delivery(std::move(deliver)))) {}

  // A channel whose delivery receives each reply as the command gave it.
  static ReplyChannel for_replies(DeliverReply deliver) {
    ReplyChannel channel;
    channel.state_ = std::make_shared<State>(std::move(deliver));
    return channel;
  }

  void resolve(core::Json value) const { answer(core::JsonReply(std::move(value))); }
  void reject(std::string error) const { answer(core::fail(std::move(error))); }
  void answer(core::Result<core::JsonReply> outcome) const {
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->deliver) state_->deliver(std::move(outcome));
  }
  bool answered() const { return state_ && state_->answered.load(); }

 private:
  static DeliverReply as_json_delivery(Deliver deliver) {
    if (!deliver) return {};
    return [deliver = std::move(deliver)](core::Result<core::JsonReply> outcome) {
      if (!outcome) return deliver(core::fail(std::move(outcome.error())));
      deliver(std::move(*outcome).take_json());
    };
  }

  struct State {
    explicit State(DeliverReply d) : deliver(std::move(d)) {}
    DeliverReply deliver;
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
