/*
 * submit() may be called from any thread, and one worker thread, started in the constructor, takes
 * invocations off a mutex-guarded deque in order and routes each one. Routing tries the permission
 * check first, then a shell operation, then the dispatcher, and a throw or an unknown name becomes
 * a rejection. Setting stopping_ under that mutex makes later submits reject at once and makes the
 * worker reject what is queued and return.
 */
#include "shell/app/invocation_router.hpp"

#include <string>

#include "core/shutting_down.hpp"
#include "shell/commands/dispatcher.hpp"
#include "shell/commands/permissions.hpp"
#include "shell/server/shell_operations.hpp"

namespace talmosk::shell {

// thread_ is declared last, so the mutex, queue and flag already exist when run() starts on it.
InvocationRouter::InvocationRouter(CommandContext& context) : context_(context), thread_([this] { run(); }) {}

InvocationRouter::~InvocationRouter() { stop(); }

void InvocationRouter::submit(Invocation invocation) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(invocation));
      wake_.notify_one();
      return;
    }
  }
  invocation.reply.reject(std::string(core::kShuttingDownText));
}

void InvocationRouter::stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  // The id check lets stop() be reached on the router's own thread without joining itself, which
  // std::thread reports as an error.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void InvocationRouter::run() {
  for (;;) {
    Invocation next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) {
        for (Invocation& left : queue_) left.reply.reject(std::string(core::kShuttingDownText));
        queue_.clear();
        return;
      }
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    route(std::move(next));
  }
}

void InvocationRouter::route(Invocation invocation) {
  if (auto allowed = check_invocation_permission(invocation.command); !allowed) {
    invocation.reply.reject(allowed.error());
    return;
  }
  if (is_shell_operation(invocation.command)) {
    handle_shell_operation(std::move(invocation));
    return;
  }
  // The dispatcher releases an invocation it does not hold without
  // answering it; the reply channel is shared, so it can still be answered.
  const ReplyChannel reply = invocation.reply;
  // Copied because invocation is moved into dispatch_invoke, and the error texts still need the
  // name.
  const std::string command = invocation.command;
  try {
    if (!dispatch_invoke(std::move(invocation), context_)) reply.reject("Command " + command + " not found");
  } catch (const std::exception& error) {
    // A command must never take the dispatch thread down with it.
    reply.reject("Command " + command + " failed: " + error.what());
  }
}

}  // namespace talmosk::shell
