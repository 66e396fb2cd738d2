#include "core/json_text.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstdint>
#include <iterator>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The letter of the two-byte escape of `byte` (the quote, the backslash and
// five controls), or 0 for a control written as "\u00xx".
char short_escape_letter(unsigned char byte) {
  switch (byte) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

std::size_t escaped_length(unsigned char byte) { return short_escape_letter(byte) != 0 ? 2 : 6; }

char* write_escape(unsigned char byte, char* out) {
  if (const char letter = short_escape_letter(byte)) {
    *out++ = '\\';
    *out++ = letter;
    return out;
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
  return std::copy(std::begin(escaped), std::end(escaped), out);
}

// One bit per byte of the 16 at `block` that needs an escape.
unsigned escape_mask(const char* block) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  // A byte is a control when it is its own minimum with 0x1F (unsigned).
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
#else
  unsigned mask = 0;
  for (unsigned at = 0; at < 16; ++at) {
    if (needs_escape(static_cast<unsigned char>(block[at]))) mask |= 1u << at;
  }
  return mask;
#endif
}

// Calls `escape(offset)` for each byte of `text` that needs an escape, in
// order, looking at sixteen bytes at a time.
template <class Escape>
void for_each_escape(std::string_view text, Escape&& escape) {
  std::size_t at = 0;
  for (; at + 16 <= text.size(); at += 16) {
    for (unsigned mask = escape_mask(text.data() + at); mask != 0; mask &= mask - 1) {
      escape(at + static_cast<std::size_t>(std::countr_zero(mask)));
    }
  }
  for (; at < text.size(); ++at) {
    if (needs_escape(static_cast<unsigned char>(text[at]))) escape(at);
  }
}

void append_string(const std::string& text, std::string& out, LibraryWriter& library) {
  if (is_valid_utf8(text)) return append_valid_json_string(text, out);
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

std::optional<CompactJsonWithMember> CompactJsonWithMember::write(const Json& object, std::string_view member) {
  const auto found = object.is_object() ? object.find(member) : object.end();
  if (found == object.end()) return std::nullopt;
  CompactJsonWithMember split;
  std::string& out = split.text_;
  out.reserve(compact_json_size_hint(object));
  out.push_back('{');
  // Members in the order the writer prints them: the object's own order.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it != object.begin()) out.push_back(',');
    append_compact_json(Json(it.key()), out);
    out.push_back(':');
    const std::size_t at = out.size();
    append_compact_json(it.value(), out);
    if (it == found) {
      split.at_ = at;
      split.size_ = out.size() - at;
    }
  }
  out.push_back('}');
  return split;
}

void CompactJsonWithMember::set_value(const Json& value) {
  std::string value_text;
  append_compact_json(value, value_text);
  text_.replace(at_, size_, value_text);
  size_ = value_text.size();
}

// A valid UTF-8 string, quoted. The escapes are found first, so the quoted
// text is sized once and written in place: runs between escapes are copied
// whole.
void append_valid_json_string(std::string_view text, std::string& out) {
  std::size_t length = text.size() + 2;
  for_each_escape(text, [&](std::size_t at) { length += escaped_length(static_cast<unsigned char>(text[at])) - 1; });
  const std::size_t start = out.size();
  // The size is the one asked for: GCC 12's library hands the callback the
  // grown capacity instead when the string has to grow.
  const std::size_t size = start + length;
  out.resize_and_overwrite(size, [&](char* data, std::size_t) {
    char* write = data + start;
    *write++ = '"';
    std::size_t copied = 0;
    for_each_escape(text, [&](std::size_t at) {
      write = std::copy(text.data() + copied, text.data() + at, write);
      write = write_escape(static_cast<unsigned char>(text[at]), write);
      copied = at + 1;
    });
    write = std::copy(text.data() + copied, text.data() + text.size(), write);
    *write = '"';
    return size;
  });
}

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

namespace {

bool make_json_as_parsed_at(Json& value, std::size_t depth) {
  switch (value.type()) {
    case Json::value_t::string:
      return is_valid_utf8(value.get_ref<const std::string&>());
    case Json::value_t::number_integer:
      if (value.get<std::int64_t>() >= 0) value = static_cast<std::uint64_t>(value.get<std::int64_t>());
      return true;
    case Json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case Json::value_t::array:
      if (depth >= kMaxJsonDepth) return false;
      for (Json& item : value) {
        if (!make_json_as_parsed_at(item, depth + 1)) return false;
      }
      return true;
    case Json::value_t::object:
      if (depth >= kMaxJsonDepth) return false;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!is_valid_utf8(it.key()) || !make_json_as_parsed_at(it.value(), depth + 1)) return false;
      }
      return true;
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::number_unsigned:
      return true;
    default:
      return false;  // binary, discarded
  }
}

}  // namespace

bool make_json_as_parsed(Json& value) { return make_json_as_parsed_at(value, 0); }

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
