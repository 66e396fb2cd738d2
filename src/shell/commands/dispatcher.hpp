// The command dispatcher: the one door through which the page's application
// commands enter, once the permission check has let them through.
//
// It finds the command by its exact name in the command table and starts it
// by its arm. Sync and inline commands read their arguments, run their body
// and answer on the calling thread, before dispatch_invoke returns; an async
// command moves the invocation into a task of its own on the task pool and
// dispatch_invoke returns at once (the task answers later). Every arm answers
// exactly once: the body's JSON value resolves the invocation, an argument
// error or the body's error text rejects it, and a command whose module has
// not landed answers "<name> is not available yet." after its arguments
// were read.
//
// The dispatcher keeps no state but the count of its async tasks still
// running; it may be called from any thread. `context` must outlive every
// async task it starts: the exit path waits for them
// (wait_for_async_commands) before the database and the statics go.
#pragma once

#include <chrono>
#include <cstddef>

#include "shell/commands/command_context.hpp"
#include "shell/commands/command_table.hpp"
#include "shell/commands/invocation.hpp"

namespace talmosk::shell {

// True when the name is a command: the invocation now belongs to its arm.
// False for any other name: the invocation is released unanswered, and the
// caller answers it ("Command <name> not found").
bool dispatch_invoke(Invocation&& invocation, CommandContext& context);

// Reads the command's arguments from the invocation, runs its body (or
// answers the not-available text) and answers the invocation, on the
// calling thread. A result that cannot be written as JSON is answered with
// "JSON error: <message>". Exceptions from the body propagate to the caller.
void run_command(const CommandSpec& command, Invocation invocation, CommandContext& context);

// Waits until every async command task started so far has ended, or until
// `limit` has passed. True when none is left running.
bool wait_for_async_commands(std::chrono::milliseconds limit);

// The async command tasks started and not yet ended, at this moment.
std::size_t async_commands_running();

}  // namespace talmosk::shell
