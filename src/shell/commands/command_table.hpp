// The command table: every application command the dispatcher knows, with
// how it runs, its declared arguments and, once its module has landed, the
// body that answers it.
//
// The table is generated at build time from src/shell/commands.tsv (see
// docs/commands.md) and never changes while the program runs; it is plain
// constant data, safe to read from any thread. A command whose body is null
// still reads its arguments (so argument errors keep their texts) and then
// answers "<name> is not available yet.".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_reply.hpp"
#include "core/result.hpp"
#include "shell/commands/command_args.hpp"
#include "shell/commands/command_context.hpp"

namespace talmosk::shell {

enum class CommandArm : std::uint8_t {
  Sync,    // runs on the dispatching thread and answers before dispatch returns
  Async,   // runs as a task of its own; dispatch returns at once
  Inline,  // like Sync; the dispatcher itself reads the arguments
};

// A body: the command's work once its arguments are read. The JSON value
// (or its text, already written) resolves the invocation, the error text
// rejects it unchanged.
using CommandBody = core::Result<core::JsonReply> (*)(CommandContext& context, const CommandArgs& args);

struct CommandSpec {
  std::string_view name;
  CommandArm arm;
  std::string_view owner;          // the module that owns the body
  std::span<const ArgSpec> args;   // in the order they are read
  CommandBody body;                // null until the owner's module lands
};

// Every command, in the order of the source file. Names are distinct,
// lower-case ASCII snake_case, 8 to 47 bytes long.
std::span<const CommandSpec> command_table();

inline constexpr std::size_t kMinCommandNameBytes = 8;
inline constexpr std::size_t kMaxCommandNameBytes = 47;

// The command named exactly `name` (bytes compared, no folding or
// trimming), or null. A name outside the table's length range costs one
// length test; otherwise only names of the same length are compared.
// Never allocates.
const CommandSpec* find_command(std::string_view name);

}  // namespace talmosk::shell
