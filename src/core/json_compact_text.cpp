/*
 * Writes a Json value as compact text in which object member names appear bare, without quotes or
 * escaping, while arrays and scalars stay JSON. It recurses through arrays and objects and hands
 * each scalar to to_compact_json, so {"b":[1,"x"]} becomes {b:[1,"x"]}.
 */
#include "core/json_compact_text.hpp"

namespace talmosk::core {
namespace {

void append_compact_key_text(const Json& value, std::string& out) {
  if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const Json& item : value) {
      if (!first) out += ',';
      first = false;
      append_compact_key_text(item, out);
    }
    out += ']';
    return;
  }
  if (value.is_object()) {
    // The object keeps its members in byte order of their names already.
    out += '{';
    bool first = true;
    for (const auto& [name, member] : value.items()) {
      if (!first) out += ',';
      first = false;
      out += name;
      out += ':';
      append_compact_key_text(member, out);
    }
    out += '}';
    return;
  }
  out += to_compact_json(value);
}

}  // namespace

std::string json_value_to_compact_text(const Json& value) {
  std::string out;
  append_compact_key_text(value, out);
  return out;
}

}  // namespace talmosk::core
