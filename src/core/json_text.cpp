#include "core/json_text.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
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

// Whether one of the eight bytes of `word` needs an escape (the classic
// "has a byte less than n" and "has a zero byte" tests, per byte lane).
bool word_needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const std::uint64_t control = (word - kOnes * 0x20) & ~word & kHighs;
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  return (control | ((quote - kOnes) & ~quote & kHighs) | ((backslash - kOnes) & ~backslash & kHighs)) != 0;
}

// A valid UTF-8 string, quoted: runs without an escape are copied whole,
// found eight bytes at a time.
void append_quoted_valid_string(std::string_view text, std::string& out) {
  out.push_back('"');
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    while (at + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, sizeof word);
      if (word_needs_escape(word)) break;
      at += 8;
    }
    if (at >= text.size()) break;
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
  if (is_valid_utf8(text)) return append_quoted_valid_string(text, out);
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

// About the length of the compact text of `value`: its string bytes, one
// in sixteen more for escapes, and a few bytes of punctuation per item. A
// hint for reserving the output once, not a bound.
std::size_t compact_json_size_hint(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: {
      const std::size_t bytes = value.get_ref<const std::string&>().size();
      return bytes + bytes / 16 + 2;
    }
    case Json::value_t::array: {
      std::size_t size = 2;
      for (const Json& item : value) size += compact_json_size_hint(item) + 1;
      return size;
    }
    case Json::value_t::object: {
      std::size_t size = 2;
      for (const auto& [key, item] : value.items()) size += key.size() + 4 + compact_json_size_hint(item);
      return size;
    }
    default:
      return 24;  // a number or a literal
  }
}

}  // namespace

void append_compact_json(const Json& value, std::string& out) {
  // Reserved once: growing a string of tens of megabytes step by step copies
  // it again at each step and touches fresh memory each time.
  out.reserve(out.size() + compact_json_size_hint(value));
  LibraryWriter library(nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::replace);
  append_value(value, out, library);
}

void append_valid_json_string(std::string_view text, std::string& out) { append_quoted_valid_string(text, out); }

void reserve_large_text(std::string& text, std::size_t capacity) {
  if (capacity <= text.capacity()) return;
  // Grown to exactly what is asked (reserve may double instead), into a
  // new buffer advised before its first byte is written.
  std::string grown;
  grown.reserve(capacity);
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (grown.capacity() >= 2 * kHugePage) {
    // Only whole huge pages inside the buffer: the advice never reaches
    // memory the buffer does not own.
    const auto start = reinterpret_cast<std::uintptr_t>(grown.data());
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + grown.capacity()) & ~(kHugePage - 1);
    if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  }
  grown.append(text);
  text.swap(grown);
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

Result<void> check_json_writable(const Json& value) {
  if (json_text_is_valid_utf8(value)) return {};
  // The library's writer names the offending byte; its words are the error.
  try {
    (void)value.dump();
  } catch (const Json::exception& error) {
    return fail(std::string("JSON error: ") + error.what());
  }
  return {};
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
