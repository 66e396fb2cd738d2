#include "consult_compile/record_items.hpp"

#include <array>
#include <limits>

#include "consult_compile/data.hpp"
#include "core/graph_records.hpp"
#include "core/record_reader.hpp"

namespace talmosk::consult_compile {
namespace {

using core::Json;

std::optional<std::int64_t> parse_signed_milliseconds(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                             : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

core::Result<ChapterSegmentActResult> deserialize_chapter_segment_act_result_map(const Json& value) {
  return production_graph::parse_chapter_segment_act_result(value);
}

std::optional<ChapterSegmentActResult> read_segment_act_result_item(const Json& item) {
  auto read = deserialize_chapter_segment_act_result_map(item);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::optional<std::string> content_part_text(const Json& part) {
  if (part.is_string()) return part.get<std::string>();
  return core::string_at(part, "text");
}

std::optional<RunTraceMilestone> read_run_trace_milestone_item(const Json& item) {
  const Json* node = core::find_key(item, "nodeId");
  if (node == nullptr) node = core::find_key(item, "node");
  if (node == nullptr || !node->is_string()) return std::nullopt;
  const auto status = core::string_at(item, "status");
  if (!status) return std::nullopt;
  const auto at_text = core::string_at(item, "at");
  if (!at_text) return std::nullopt;
  const auto at = parse_signed_milliseconds(*at_text);
  if (!at) return std::nullopt;
  const auto round = non_negative_integer_at(item, "round");
  const std::uint32_t read_round =
      round && *round <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(*round) : 0;
  return RunTraceMilestone{node->get<std::string>(), *status, *at, read_round};
}

}  // namespace talmosk::consult_compile
