/*
 * Turns single JSON items into plain values for other subsystems' records. Each reader returns
 * nullopt rather than failing, so callers can filter out items they cannot use.
 */
#include "consult_compile/record_items.hpp"

#include <limits>

#include "consult_compile/data.hpp"
#include "core/decimal_text.hpp"

namespace talmosk::consult_compile {

using core::Json;

std::optional<std::string> content_part_text(const Json& part) {
  if (part.is_string()) return part.get<std::string>();
  return core::string_at(part, "text");
}

std::optional<RunTraceMilestone> read_run_trace_milestone_item(const Json& item) {
  const Json* node = core::find_key(item, "nodeId");
  if (node == nullptr) node = core::find_key(item, "node");
  // nodeId is preferred; when it is present but not a string, the item is rejected rather than
  // falling back to node.
  if (node == nullptr || !node->is_string()) return std::nullopt;
  const auto status = core::string_at(item, "status");
  if (!status) return std::nullopt;
  const auto at_text = core::string_at(item, "at");
  if (!at_text) return std::nullopt;
  const auto at = core::parse_signed_decimal(*at_text);
  if (!at) return std::nullopt;
  const auto round = non_negative_integer_at(item, "round");
  // A round that is absent, negative, not an integer or above 2^32 − 1 becomes 0 instead of
  // rejecting the item.
  const std::uint32_t read_round =
      round && *round <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(*round) : 0;
  return RunTraceMilestone{node->get<std::string>(), *status, *at, read_round};
}

}  // namespace talmosk::consult_compile
