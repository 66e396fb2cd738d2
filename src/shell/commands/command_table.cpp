#include "shell/commands/command_table.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <vector>

namespace talmosk::shell {
namespace {

// A body answers its JSON value, a value that converts to JSON, a reply it
// wrote itself, or its error text; the table's bindings answer all of them
// alike.
core::Result<core::JsonReply> to_answer(core::Result<core::JsonReply> answer) { return answer; }

core::Result<core::JsonReply> to_answer(core::Result<core::Json> answer) {
  if (!answer) return core::fail(std::move(answer.error()));
  return core::JsonReply(std::move(*answer));
}

template <class Value>
core::Result<core::JsonReply> to_answer(Value&& value) {
  return core::JsonReply(core::Json(std::forward<Value>(value)));
}

}  // namespace
}  // namespace talmosk::shell

// The bindings of the built commands, generated from commands.tsv: each reads
// its arguments as its row declares them and calls the body of the command's
// name in <owner>/commands.hpp.
#include "shell/command_bindings.inc"

namespace talmosk::shell {
namespace {

// kCommandSpecs, generated from commands.tsv.
#include "shell/command_table.inc"

constexpr bool name_order(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The table ordered by name length, then bytes, so a lookup only compares
// names of the length it was given.
constexpr auto kByLength = [] {
  std::array<const CommandSpec*, std::size(kCommandSpecs)> order{};
  for (std::size_t index = 0; index < order.size(); ++index) order[index] = &kCommandSpecs[index];
  std::ranges::sort(order, name_order, &CommandSpec::name);
  return order;
}();

static_assert(std::ranges::all_of(kCommandSpecs, [](const CommandSpec& spec) {
  return spec.name.size() >= kMinCommandNameBytes && spec.name.size() <= kMaxCommandNameBytes;
}));
static_assert(std::ranges::adjacent_find(kByLength, [](const CommandSpec* a, const CommandSpec* b) {
                return a->name == b->name;
              }) == kByLength.end());

}  // namespace

std::span<const CommandSpec> command_table() { return kCommandSpecs; }

const CommandSpec* find_command(std::string_view name) {
  if (name.size() < kMinCommandNameBytes || name.size() > kMaxCommandNameBytes) return nullptr;
  const auto found = std::ranges::lower_bound(kByLength, name, name_order, &CommandSpec::name);
  if (found == kByLength.end() || (*found)->name != name) return nullptr;
  return *found;
}

}  // namespace talmosk::shell
