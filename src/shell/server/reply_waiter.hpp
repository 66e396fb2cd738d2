// Lets a transport thread wait for the answer of an invocation it handed on.
//
// The HTTP worker that received an invocation blocks on the waiter until the
// command answers its reply channel, on whatever thread and however late. Two
// things must not leave that worker blocked for ever: a command that drops
// its invocation without answering (the channel then delivers a fixed error
// when its last copy goes away), and a server that is shutting down
// (abandon() wakes the waiter with no answer).
//
// Shared between the worker and the channel's copies; every member is safe
// to call from any thread. Only the first answer counts.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/json_reply.hpp"
#include "core/result.hpp"
#include "shell/commands/invocation.hpp"

namespace talmosk::shell {

class ReplyWaiter : public std::enable_shared_from_this<ReplyWaiter> {
 public:
  static std::shared_ptr<ReplyWaiter> create() { return std::shared_ptr<ReplyWaiter>(new ReplyWaiter()); }

  // A reply channel that answers this waiter. When every copy of it has been
  // destroyed without an answer, the waiter receives `dropped_error`.
  ReplyChannel channel(std::string dropped_error);

  // Blocks until the answer arrives or abandon() is called; none when
  // abandoned first. Call it once.
  std::optional<core::Result<core::JsonReply>> wait();

  // Wakes wait() without an answer; later answers are ignored.
  void abandon();

  // Stores the answer unless one is already there (or the waiter was abandoned).
  void deliver(core::Result<core::JsonReply> outcome);

 private:
  ReplyWaiter() = default;

  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<core::Result<core::JsonReply>> outcome_;
  bool abandoned_ = false;
};

}  // namespace talmosk::shell
