#include "core/json_text.hpp"

#include <string_view>

#include "core/unicode.hpp"

namespace talmosk::core {
namespace {

// The library's own writer, kept for everything but valid strings: numbers
// (its shortest round-trip form), literals, and strings that need repair.
// It appends straight to the caller's string, so the two writers can take
// turns on one output.
using LibraryWriter = nlohmann::detail::serializer<Json>;

// The bytes the library escapes when it does not force ASCII: the quote, the
// backslash and every control character; everything else, U+007F and all
// of non-ASCII included, is copied as it is.
bool needs_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

void append_escape(unsigned char byte, std::string& out) {
  constexpr std::string_view kHex = "0123456789abcdef";
  switch (byte) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: {
      const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
      out.append(escaped, sizeof escaped);
    }
  }
}

// A valid UTF-8 string, quoted: runs without an escape are copied whole.
void append_valid_string(std::string_view text, std::string& out) {
  out.push_back('"');
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (!needs_escape(byte)) continue;
    out.append(text.data() + copied, at - copied);
    append_escape(byte, out);
    copied = at + 1;
  }
  out.append(text.data() + copied, text.size() - copied);
  out.push_back('"');
}

void append_string(const std::string& text, std::string& out, LibraryWriter& library) {
  if (is_valid_utf8(text)) return append_valid_string(text, out);
  library.dump(Json(text), false, false, 0);  // repaired as to_compact_json repairs it
}

void append_value(const Json& value, std::string& out, LibraryWriter& library) {
  switch (value.type()) {
    case Json::value_t::string:
      return append_string(value.get_ref<const std::string&>(), out, library);
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : value) {
        if (!first) out.push_back(',');
        first = false;
        append_value(item, out, library);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_string(key, out, library);
        out.push_back(':');
        append_value(item, out, library);
      }
      out.push_back('}');
      return;
    }
    default:
      library.dump(value, false, false, 0);
  }
}

}  // namespace

void append_compact_json(const Json& value, std::string& out) {
  LibraryWriter library(nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::replace);
  append_value(value, out, library);
}

bool json_text_is_valid_utf8(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return is_valid_utf8(value.get_ref<const std::string&>());
    case Json::value_t::array:
      for (const Json& item : value) {
        if (!json_text_is_valid_utf8(item)) return false;
      }
      return true;
    case Json::value_t::object:
      for (const auto& [key, item] : value.items()) {
        if (!is_valid_utf8(key) || !json_text_is_valid_utf8(item)) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace talmosk::core

namespace talmosk::core {
namespace {

void append_canonical_json_text(const Json& value, std::string& out) {
  if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const Json& item : value) {
      if (!first) out += ',';
      first = false;
      append_canonical_json_text(item, out);
    }
    out += ']';
    return;
  }
  if (value.is_object()) {
    // The default Json keeps its members sorted by key in byte order.
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ',';
      first = false;
      out += key;
      out += ':';
      append_canonical_json_text(member, out);
    }
    out += '}';
    return;
  }
  append_compact_json(value, out);
}

}  // namespace

std::string json_value_to_compact_text(const Json& value) {
  std::string out;
  append_canonical_json_text(value, out);
  return out;
}

}  // namespace talmosk::core
