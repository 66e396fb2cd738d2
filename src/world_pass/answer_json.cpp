/*
 * Parses model answers as strict JSON, retrying with the JSON5 reader when that fails.
 */
#include "world_pass/answer_json.hpp"

#include "core/json5.hpp"

namespace talmosk::world_pass {

core::Result<core::Json> parse_json_or_json5(std::string_view text) {
  if (auto strict = core::parse_json(text)) return strict;
  return core::parse_json5(text);
}

}  // namespace talmosk::world_pass
