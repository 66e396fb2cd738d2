// The one door between the transport and the application: every invocation
// from the page passes one dispatch thread, in arrival order, as it did in
// the window's event loop.
//
// On that thread an invocation is checked against the permission table
// ("Command <name> not allowed by ACL" and the shell's own refusal text),
// then handed to the shell's own operations (names "plugin:...") or to the
// command dispatcher; a name the dispatcher does not hold is answered with
// "Command <name> not found". Synchronous commands therefore run one at a
// time; asynchronous ones leave the thread at once.
//
// submit() may be called from any thread. The router owns its thread; the
// CommandContext it was given must outlive it. stop() (or destruction)
// finishes the invocation in progress, rejects those still queued with
// "The studio is shutting down." and joins the thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/commands/command_context.hpp"
#include "shell/commands/invocation.hpp"

namespace talmosk::shell {

class InvocationRouter {
 public:
  explicit InvocationRouter(CommandContext& context);
  ~InvocationRouter();
  InvocationRouter(const InvocationRouter&) = delete;
  InvocationRouter& operator=(const InvocationRouter&) = delete;

  void submit(Invocation invocation);
  void stop();

 private:
  void run();
  void route(Invocation invocation);

  CommandContext& context_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Invocation> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace talmosk::shell
