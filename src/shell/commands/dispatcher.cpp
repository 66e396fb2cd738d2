#include "shell/commands/dispatcher.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/json_text.hpp"
#include "core/not_available.hpp"
#include "runtime/blocking_tasks.hpp"

namespace talmosk::shell {
namespace {

// Rejects a result that the transport could not write (text that is not
// UTF-8), so the page gets an answer instead of a broken reply. Only such
// text makes the writer fail, so its strings are checked where they lie
// rather than by writing the whole reply once more just to throw it away;
// the writer then gives the error its exact words. A reply the command
// wrote itself was checked by its writer as it was written.
core::Result<core::JsonReply> check_serialisable(core::Result<core::JsonReply> outcome) {
  if (!outcome || outcome->is_written()) return outcome;
  if (auto writable = core::check_json_writable(outcome->value()); !writable) return core::fail(writable.error());
  return outcome;
}

// Answers an invocation whose task ended without answering it: the task
// threw, or the pool dropped it unrun. Shared by every copy of the task, so
// it speaks only when the last copy is gone; a reply already given wins.
class UnansweredGuard {
 public:
  explicit UnansweredGuard(ReplyChannel reply) : reply_(std::move(reply)) {}
  ~UnansweredGuard() { reply_.reject(std::string(runtime::kBackgroundTaskFailedPrefix) + failure_); }
  UnansweredGuard(const UnansweredGuard&) = delete;
  UnansweredGuard& operator=(const UnansweredGuard&) = delete;

  void set_failure(std::string failure) { failure_ = std::move(failure); }

 private:
  ReplyChannel reply_;
  std::string failure_ = "the task was dropped before it completed";
};

// The async command tasks still running. Never destroyed: a task that
// outlives the exit path's wait must still find it when it ends.
struct RunningCommands {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;
};

RunningCommands& running_commands() {
  static auto* running = new RunningCommands;
  return *running;
}

// Counts one task from before it is queued until its job is gone (run, or
// dropped unrun with its guard).
class RunningCommand {
 public:
  RunningCommand() {
    std::lock_guard lock(running_commands().mutex);
    ++running_commands().count;
  }
  ~RunningCommand() {
    RunningCommands& running = running_commands();
    std::lock_guard lock(running.mutex);
    if (--running.count == 0) running.ended.notify_all();
  }
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;
};

void start_async(const CommandSpec& command, Invocation invocation, CommandContext& context) {
  auto guard = std::make_shared<UnansweredGuard>(invocation.reply);
  auto running = std::make_shared<RunningCommand>();
  runtime::spawn_task([&command, invocation = std::move(invocation), context, guard, running]() mutable {
    try {
      run_command(command, std::move(invocation), context);
    } catch (const std::exception& error) {
      guard->set_failure(error.what());
    } catch (...) {
      guard->set_failure("unknown failure");
    }
  });
}

}  // namespace

void run_command(const CommandSpec& command, Invocation invocation, CommandContext& context) {
  auto args = CommandArgs::read(command.name, command.args, invocation.payload);
  if (!args) {
    invocation.reply.reject(std::move(args.error()));
    return;
  }
  if (command.body == nullptr) {
    invocation.reply.reject(core::not_available_text(command.name));
    return;
  }
  invocation.reply.answer(check_serialisable(command.body(context, *args)));
}

bool wait_for_async_commands(std::chrono::milliseconds limit) {
  RunningCommands& running = running_commands();
  std::unique_lock lock(running.mutex);
  return running.ended.wait_for(lock, limit, [&running] { return running.count == 0; });
}

std::size_t async_commands_running() {
  RunningCommands& running = running_commands();
  std::lock_guard lock(running.mutex);
  return running.count;
}

bool dispatch_invoke(Invocation&& invocation, CommandContext& context) {
  const CommandSpec* command = find_command(invocation.command);
  if (command == nullptr) {
    Invocation released = std::move(invocation);  // dropped unanswered; the caller answers
    return false;
  }
  switch (command->arm) {
    case CommandArm::Sync:
    case CommandArm::Inline:
      run_command(*command, std::move(invocation), context);
      break;
    case CommandArm::Async:
      start_async(*command, std::move(invocation), context);
      break;
  }
  return true;
}

}  // namespace talmosk::shell
